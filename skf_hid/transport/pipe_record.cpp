/*
 * Holds a broker request as a flat byte buffer and swaps it for the reply in one pipe transaction.
 * Fields are written first, then call() runs, and only after it succeeds do the getters read reply
 * data.
 */
#include "skf_hid/transport/pipe_record.h"

#include <cstring>

#include "platform/namedpipe.h"

namespace skf {
namespace {

constexpr char16_t kBrokerPipe[] = u"\\\\.\\pipe\\VelkaIOSvr";
constexpr char kTag[4] = {'a', 'k', 'l', 'v'};

}  // namespace

pipe_record::pipe_record(uint32_t code)
    : bytes_(code == kBulkWrite || code == kBulkRead ? kBulkSize : kSize, 0) {
    std::memcpy(bytes_.data(), kTag, sizeof(kTag));
    put32(4, code);
}

void pipe_record::put32(size_t offset, uint32_t value) {
    // Writes byte by byte, so the offset needs no alignment; all four bytes must lie inside the
    // record.
    for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t pipe_record::get32(size_t offset) const {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | bytes_[offset + i];
    return value;
}

bool pipe_record::put_bytes(size_t offset, const void* data, size_t n) {
    if (n > room_from(offset)) return false;
    if (n) std::memcpy(bytes_.data() + offset, data, n);
    return true;
}

void pipe_record::put_text(size_t offset, const char* text, size_t field) {
    if (text) put_bytes(offset, text, strnlen(text, field));
}

bool pipe_record::call() {
    DWORD read = 0;
    const DWORD size = static_cast<DWORD>(bytes_.size());
    // The timeout covers waiting for a free pipe instance, not for the reply. A reply larger than
    // the record makes the call fail.
    if (!CallNamedPipeW(kBrokerPipe, bytes_.data(), size, bytes_.data(), size, &read, kTimeoutMs)) return false;
    return read == size;
}

}  // namespace skf
