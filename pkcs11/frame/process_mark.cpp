#include "pkcs11/frame/process_mark.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace pkcs11 {
namespace {

constexpr size_t kPage = 4096;
constexpr uint64_t kPidMark = 1ULL << 63;

// Counts the marks made along this line of processes: a child copies it and takes the next one.
std::atomic<uint64_t> marks_made{0};

std::atomic<uint64_t>* wiped_mark() {
    static std::atomic<uint64_t>* mark = []() -> std::atomic<uint64_t>* {
        void* page = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return nullptr;
        if (madvise(page, kPage, MADV_WIPEONFORK) != 0) {
            munmap(page, kPage);
            return nullptr;
        }
        return new (page) std::atomic<uint64_t>(0);
    }();
    return mark;
}

}  // namespace

uint64_t process_mark() {
    std::atomic<uint64_t>* mark = wiped_mark();
    if (mark == nullptr) return kPidMark | static_cast<uint64_t>(getpid());  // a kernel without wiping
    uint64_t value = mark->load(std::memory_order_acquire);
    if (value != 0) return value;
    const uint64_t fresh = marks_made.fetch_add(1) + 1;
    return mark->compare_exchange_strong(value, fresh) ? fresh : value;
}

}  // namespace pkcs11
