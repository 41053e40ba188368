#include "skf/frame/login_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/byte_lock.h"
#include "platform/guarded_open.h"
#include "platform/object_folder.h"
#include "platform/process_identity.h"

namespace skf {
namespace {

// 0x7473 ("ts") in the top bits keeps the bytes away from other programs' locks on the folder.
constexpr unsigned long long kRange = 0x7473000000000000ULL;
constexpr unsigned long long kWithinRange = 0x0000FFFFFFFFFFFFULL;
constexpr useconds_t kLongestPauseUs = 2000;
constexpr uint32_t kRootUid = 0;

uint64_t fnv1a(const std::string& bytes) {
    uint64_t hash = 0xCBF29CE484222325ULL;
    for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001B3ULL;
    return hash;
}

// The record's locks are open file description locks: a fork child's copy of a descriptor is closed
// without a change, and closes elsewhere in the process drop none.
bool set_lock(int fd, short type, long long start, long long length = 1) {
    return platform::kernel::SetByteLock(fd, start, type, F_OFD_SETLK, length);
}

// Whether another description holds a lock that conflicts with `probe` on the bytes (a read probe
// sees write locks only); -1 when the test fails.
int held_by_others(int fd, short probe, long long start, long long length = 1) {
    return platform::kernel::ByteLockHeld(fd, start, probe, F_OFD_GETLK, length);
}

// A regular file of the user's, never a link, FIFO or another user's file planted at the name (the
// guarded open refuses links, files of more links and what is not a regular file before it opens).
bool owned_file(int fd, uint32_t uid) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid;
}

// Another user's record, to read its counts: -1 when it is missing or not that user's.
int open_record_of(const std::string& path, uint32_t uid) {
    const int fd = platform::kernel::GuardedOpen(path, O_RDONLY);
    if (fd >= 0 && !owned_file(fd, uid)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The caller's own record, made private to the user (root's readable by every user, who trust it).
int open_own_record(const std::string& path, uint32_t uid) {
    const int fd = platform::kernel::GuardedOpen(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) return -1;
    if (!owned_file(fd, uid) || (uid == kRootUid && fchmod(fd, 0644) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// 1 when a slot of the record is held by a live process, 0 when none, -1 when unreadable.
int slots_held(int fd) { return held_by_others(fd, F_RDLCK, 1, login_record::kSlots); }

}  // namespace

long long login_record::clearing_byte(const std::string& serial) {
    return static_cast<long long>(kRange | (fnv1a(serial) & kWithinRange));
}

std::string login_record::record_path(const std::string& folder, uint32_t uid, const std::string& serial) {
    char name[64];
    std::snprintf(name, sizeof(name), "/tokensuite-logins.%u.%016llx", uid,
                  static_cast<unsigned long long>(fnv1a(serial)));
    return folder + name;
}

login_record::login_record(std::string folder)
    : folder_(folder.empty() ? platform::kernel::ObjectFolder() : std::move(folder)) {}

login_record::~login_record() {
    if (joined()) {
        set_lock(record_fd_, F_UNLCK, slot_);
        set_lock(folder_fd_, F_UNLCK, clearing_);
    }
    forget();
}

void login_record::forget() {
    for (int* fd : {&folder_fd_, &record_fd_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    slot_ = 0;
    holder_ = 0;
}

bool login_record::joined() const { return record_fd_ >= 0 && holder_ == platform::CurrentProcessIdentity(); }

// Polled, so that the wait has a bound.
bool login_record::wait_for_clears() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClearWaitMs);
    useconds_t pause = 20;
    for (;;) {
        const int held = held_by_others(folder_fd_, F_WRLCK, clearing_);
        if (held == 0) return true;
        if (held < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        usleep(pause);
        if (pause < kLongestPauseUs) pause *= 2;
    }
}

bool login_record::join(const std::string& serial) {
    if (joined()) return true;
    forget();  // a parent's entry, if any, is not this process's
    const uint32_t uid = geteuid();
    folder_fd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    record_fd_ = open_own_record(record_path(folder_, uid, serial), uid);
    clearing_ = clearing_byte(serial);
    const uint64_t identity = platform::CurrentProcessIdentity();
    bool slotted = false;
    for (long long tried = 0; record_fd_ >= 0 && folder_fd_ >= 0 && !slotted && tried < kSlots; ++tried) {
        slot_ = 1 + static_cast<long long>((identity + static_cast<uint64_t>(tried)) % kSlots);
        slotted = set_lock(record_fd_, F_WRLCK, slot_);
    }
    holder_ = identity;
    if (!slotted || !wait_for_clears()) {
        if (slotted) set_lock(record_fd_, F_UNLCK, slot_);
        forget();
        return false;
    }
    return true;
}

bool login_record::others_counted(const std::string& serial) {
    const uint32_t uid = geteuid();
    int own = record_fd_;
    if (own < 0) own = open_record_of(record_path(folder_, uid, serial), uid);
    int held = own >= 0 ? slots_held(own) : 0;
    if (own != record_fd_ && own >= 0) close(own);
    if (held <= 0 && uid != kRootUid) {
        const int root = open_record_of(record_path(folder_, kRootUid, serial), kRootUid);
        if (root >= 0) {
            held = slots_held(root);
            close(root);
        }
    }
    return held > 0;
}

bool login_record::leave(const std::string& serial, const std::function<void()>& last) {
    if (record_fd_ >= 0 && !joined()) {
        forget();  // a parent's entry
        return true;
    }
    if (folder_fd_ < 0) folder_fd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    clearing_ = clearing_byte(serial);
    const bool clearing = folder_fd_ >= 0 && set_lock(folder_fd_, F_RDLCK, clearing_);
    if (record_fd_ >= 0) set_lock(record_fd_, F_UNLCK, slot_);
    // A test that fails counts no one, so the token is cleared (left locked).
    const bool others = clearing && others_counted(serial);
    if (!others) last();
    if (clearing) set_lock(folder_fd_, F_UNLCK, clearing_);
    forget();
    return clearing;
}

}  // namespace skf
