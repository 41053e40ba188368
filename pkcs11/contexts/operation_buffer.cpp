/*
 * Keeps an operation's pending bytes in a vector with a read position that never passes its end.
 */
#include "pkcs11/contexts/operation_buffer.h"

#include <cstring>

namespace pkcs11 {

void operation_buffer::append(const uint8_t* data, size_t length) {
    // Drops consumed bytes first: 10 stored with 8 read, plus 4 new, leaves 6. Earlier data()
    // pointers become invalid.
    if (position_ > 0) {
        storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(position_));
        position_ = 0;
    }
    if (length) storage_.insert(storage_.end(), data, data + length);
}

size_t operation_buffer::read(uint8_t* out, size_t length) {
    const size_t n = length < unread() ? length : unread();
    if (n) std::memcpy(out, data(), n);
    position_ += n;
    return n;
}

void operation_buffer::reset() {
    std::fill(storage_.begin(), storage_.end(), 0);
    storage_.clear();
    position_ = 0;
}

}  // namespace pkcs11
