// Bytes collected by an operation until its final step: appended at the back, read from the front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pkcs11 {

class operation_buffer {
public:
    void append(const uint8_t* data, size_t length);
    // Copies out min(length, unread) bytes and consumes them; the number copied.
    size_t read(uint8_t* out, size_t length);
    // Drops min(length, unread) bytes from the front.
    void consume(size_t length) { position_ += length < unread() ? length : unread(); }
    void reset();
    size_t unread() const { return storage_.size() - position_; }
    const uint8_t* data() const { return storage_.data() + position_; }

private:
    std::vector<uint8_t> storage_;
    size_t position_ = 0;
};

}  // namespace pkcs11
