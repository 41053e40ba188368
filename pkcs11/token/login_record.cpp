#include "pkcs11/token/login_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/process_identity.h"

namespace pkcs11 {
namespace {

// 0x7473 ("ts") in the top bits keeps the bytes away from other programs' locks on the folder.
constexpr unsigned long long kRange = 0x7473000000000000ULL;
constexpr unsigned long long kWithinRange = 0x0000FFFFFFFFFFFEULL;  // even: the clearing byte follows
constexpr useconds_t kLongestPauseUs = 2000;

uint64_t fnv1a(uint64_t hash, const std::string& bytes) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001B3ULL;
    return hash;
}

// A lock on bytes of the folder's description; false with errno when refused.
bool set_lock(int fd, short type, long long start, long long length = 1) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    while (fcntl(fd, F_OFD_SETLK, &range) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Whether another description holds a lock on the byte (locks of this description never conflict
// with its own test); -1 when the test fails.
int held_by_others(int fd, long long start) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &range) != 0) return -1;
    return range.l_type != F_UNLCK ? 1 : 0;
}

}  // namespace

long long login_record::count_byte(const std::string& serial) {
    uint64_t hash = fnv1a(0xCBF29CE484222325ULL, serial);
    const char* scope = std::getenv("TOKENSUITE_OBJECT_NAMESPACE");
    if (scope != nullptr && *scope != '\0') hash = fnv1a(fnv1a(hash, std::string(1, '\0')), scope);
    return static_cast<long long>(kRange | (hash & kWithinRange));
}

login_record::~login_record() {
    if (joined())
        end_locks();
    else
        forget();
}

void login_record::forget() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    count_ = 0;
    holder_ = 0;
}

// Unlocked before the close: a child made without fork handlers may still hold the description.
void login_record::end_locks() {
    if (fd_ >= 0) set_lock(fd_, F_UNLCK, count_, 2);
    forget();
}

bool login_record::joined() const { return fd_ >= 0 && holder_ == platform::CurrentProcessIdentity(); }

// Polled, so that the wait has a bound.
bool login_record::wait_for_clears() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClearWaitMs);
    useconds_t pause = 20;
    for (;;) {
        const int held = held_by_others(fd_, count_ + 1);
        if (held == 0) return true;
        if (held < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        usleep(pause);
        if (pause < kLongestPauseUs) pause *= 2;
    }
}

CK_RV login_record::join(const std::string& serial) {
    if (joined()) return CKR_OK;
    forget();  // a parent's entry, if any, is not this process's
    fd_ = open(folder_, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    count_ = count_byte(serial);
    if (fd_ < 0 || !set_lock(fd_, F_RDLCK, count_) || !wait_for_clears()) {
        end_locks();
        return CKR_FUNCTION_FAILED;
    }
    holder_ = platform::CurrentProcessIdentity();
    return CKR_OK;
}

CK_RV login_record::leave(const std::function<void()>& last) {
    if (!joined()) {
        forget();
        return CKR_OK;
    }
    const bool clearing = set_lock(fd_, F_RDLCK, count_ + 1);
    set_lock(fd_, F_UNLCK, count_);
    // A test that fails counts no one, so the token is cleared (left locked).
    const int others = held_by_others(fd_, count_);
    if (!clearing || others != 1) last();
    end_locks();
    return clearing && others >= 0 ? CKR_OK : CKR_FUNCTION_FAILED;
}

}  // namespace pkcs11
