#include "pkcs11/token/login_record.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace pkcs11 {
namespace {

constexpr char kRecordPrefix[] = "/tokensuite.pkcs11-logins.";
constexpr mode_t kEveryoneMode = 0666;
constexpr useconds_t kLongestPauseUs = 2000;

}  // namespace

std::string login_record::name_for(const std::string& serial) {
    static const char kDigits[] = "0123456789abcdef";
    std::string name = kRecordPrefix;
    for (unsigned char c : serial) {
        name += kDigits[c >> 4];
        name += kDigits[c & 15];
    }
    const char* scope = std::getenv("TOKENSUITE_OBJECT_NAMESPACE");
    if (scope == nullptr || *scope == '\0') return name;
    uint64_t hash = 0xCBF29CE484222325ULL;
    for (const char* c = scope; *c; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 0x100000001B3ULL;
    name += '.';
    for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 15];
    return name;
}

namespace {

// shm_open refuses a link at the name; O_NONBLOCK keeps a FIFO there from blocking the open.
int open_shared(const std::string& name, bool* made) {
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NONBLOCK;
    *made = false;
    int fd = shm_open(name.c_str(), kFlags, 0);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = shm_open(name.c_str(), kFlags | O_CREAT | O_EXCL, kEveryoneMode);
    if (fd >= 0) *made = true;
    if (fd < 0 && errno == EEXIST) fd = shm_open(name.c_str(), kFlags, 0);
    return fd;
}

// A lock of one byte on the record's description; false with errno when refused.
bool set_lock(int fd, short type, long long start) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = 1;
    while (fcntl(fd, F_OFD_SETLK, &range) != 0)
        if (errno != EINTR) return false;
    return true;
}

}  // namespace

login_record::~login_record() {
    if (fd_ >= 0) close(fd_);
}

void login_record::forget() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    entry_ = 0;
    serial_.clear();
}

bool login_record::open_record(const std::string& serial) {
    if (fd_ >= 0 && serial == serial_) return true;
    forget();  // not counted here: the descriptor holds no entry
    bool made = false;
    const int fd = open_shared(name_for(serial), &made);
    if (fd < 0) return false;
    struct stat st {};
    const bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Mode 0666 whatever the umask; a record of this user's made narrower is opened to every user.
    const bool widen = made || (st.st_uid == geteuid() && (st.st_mode & 0777) != kEveryoneMode);
    if (!usable || (widen && fchmod(fd, kEveryoneMode) != 0)) {
        close(fd);
        return false;
    }
    fd_ = fd;
    serial_ = serial;
    return true;
}

// Polled, so that the wait has a bound.
bool login_record::lock_record() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
    useconds_t pause = 20;
    for (;;) {
        if (set_lock(fd_, F_WRLCK, 0)) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(pause);
        if (pause < kLongestPauseUs) pause *= 2;
    }
}

void login_record::unlock(long long start) { set_lock(fd_, F_UNLCK, start); }

// Locks of this description do not conflict with its own test: any lock found is another's. A test
// that fails counts no one, so the caller clears (the token is left locked).
bool login_record::others_counted() {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 1;
    range.l_len = kEntries;
    if (fcntl(fd_, F_OFD_GETLK, &range) != 0) return false;
    return range.l_type != F_UNLCK;
}

CK_RV login_record::join(const std::string& serial) {
    if (joined()) return CKR_OK;
    if (!open_record(serial) || !lock_record()) return CKR_FUNCTION_FAILED;
    // The search starts at a byte of the process's own, so that it mostly finds it free.
    const long long first = static_cast<long long>(getpid()) % kEntries;
    for (long long i = 0; i < kEntries && !joined(); ++i) {
        const long long entry = 1 + (first + i) % kEntries;
        if (set_lock(fd_, F_WRLCK, entry))
            entry_ = entry;
        else if (errno != EAGAIN && errno != EACCES)
            break;
    }
    unlock(0);
    return joined() ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV login_record::leave(const std::function<void()>& last) {
    if (!joined()) return CKR_OK;
    const bool locked = lock_record();
    if (!locked || !others_counted()) last();
    unlock(entry_);
    entry_ = 0;
    if (!locked) return CKR_FUNCTION_FAILED;
    unlock(0);
    return CKR_OK;
}

}  // namespace pkcs11
