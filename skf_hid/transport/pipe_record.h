// One request record to the I/O broker and its reply in the same buffer: the tag "aklv", the request
// code, the result at offset 8 and the request's fields from offset 16, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skf {

class pipe_record {
public:
    static constexpr uint32_t kSize = 2096;
    static constexpr uint32_t kBulkSize = 16420;
    static constexpr uint32_t kTimeoutMs = 30000;

    enum : uint32_t {
        kEnumerate = 1000,
        kOpen = 1001,
        kClose = 1002,
        kSend = 1003,
        kReceive = 1004,
        kTransmit = 1005,
        kBulkWrite = 1007,
        kBulkRead = 1008,
    };

    // A zero-filled record of the code's size with the tag and the code.
    explicit pipe_record(uint32_t code);

    void put32(size_t offset, uint32_t value);
    uint32_t get32(size_t offset) const;
    // Copies n bytes to the offset; false when they do not fit the record.
    bool put_bytes(size_t offset, const void* data, size_t n);
    // Text cut to `field` bytes; the zero fill ends shorter text.
    void put_text(size_t offset, const char* text, size_t field);
    // The reply's bytes from the offset; only for offsets inside the record.
    const uint8_t* at(size_t offset) const { return bytes_.data() + offset; }
    // Room of the record from the offset on.
    size_t room_from(size_t offset) const { return offset < bytes_.size() ? bytes_.size() - offset : 0; }
    int32_t result() const { return static_cast<int32_t>(get32(8)); }

    // One round trip to the broker's pipe; the reply overwrites the record. False when the pipe call
    // fails or the reply is not a whole record.
    bool call();

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace skf
