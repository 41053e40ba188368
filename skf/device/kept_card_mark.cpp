/*
 * Marks a reader by locking one byte of the object folder, at an offset made from a hash of the
 * reader's name. take and drop set and clear a read lock, which several processes can hold at
 * once, and held_by_others asks whether a write lock would meet one. They share the descriptor
 * that folder() opens on first use and opens anew in a forked child.
 */
#include "skf/device/kept_card_mark.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <functional>
#include <string_view>

#include "platform/byte_lock.h"
#include "platform/object_folder.h"
#include "platform/process_identity.h"

namespace skf {
namespace {

// 0x746B ("tk") in the top bits keeps the bytes apart from the login counts' and other programs'.
constexpr unsigned long long kRange = 0x746B000000000000ULL;
constexpr unsigned long long kWithinRange = 0x0000FFFFFFFFFFFFULL;

// The hash fills the low 48 bits, so the range tag stays intact and the offset positive. A null
// name counts as an empty one.
off_t reader_byte(const char* reader) {
    return static_cast<off_t>(kRange | (std::hash<std::string_view>()(reader ? reader : "") & kWithinRange));
}

}  // namespace

kept_card_mark& kept_card_mark::instance() {
    // Never destroyed: exports that a host's exit handler makes still find it.
    static kept_card_mark* mark = [] {
        pthread_atfork(nullptr, nullptr, [] { instance().forget_in_child(); });
        return new kept_card_mark;
    }();
    return *mark;
}

// Closing the child's copy leaves the parent's mark in place: an open-file-description lock goes
// with the last descriptor of that open file.
void kept_card_mark::forget_in_child() {
    if (folder_ >= 0) close(folder_);
    folder_ = -1;
    owner_ = platform::CurrentProcessIdentity();
}

int kept_card_mark::folder() {
    const uint64_t me = platform::CurrentProcessIdentity();
    if (owner_ != me) forget_in_child();
    if (folder_ < 0) folder_ = open(platform::kernel::ObjectFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return folder_;
}

void kept_card_mark::take(const char* reader) {
    const int fd = folder();
    if (fd >= 0) platform::kernel::SetByteLock(fd, reader_byte(reader), F_RDLCK, F_OFD_SETLK);
}

void kept_card_mark::drop(const char* reader) {
    const int fd = folder();
    if (fd >= 0) platform::kernel::SetByteLock(fd, reader_byte(reader), F_UNLCK, F_OFD_SETLK);
}

bool kept_card_mark::held_by_others(const char* reader) {
    const int fd = folder();
    // Locks of the same open file do not conflict, so this process's own mark is not reported. A
    // folder that cannot be opened answers false.
    return fd >= 0 && platform::kernel::ByteLockHeld(fd, reader_byte(reader), F_WRLCK, F_OFD_GETLK) == 1;
}

}  // namespace skf
