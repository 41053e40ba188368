/*
 * Converts the token's device record to and from DEVINFO. Fields whose bytes agree on both sides
 * go through one offset table, which both directions walk. Space and buffer sizes are handled one
 * by one, since their byte order or value differs between the two forms.
 */
#include "skf/objects/token_dev_info.h"

#include <cstddef>
#include <cstring>

#include "skf/frame/byte_order.h"

namespace skf {
namespace {

// Fields copied byte for byte in both directions: DEVINFO offset, record offset, width.
struct field_map {
    size_t info_offset;
    uint32_t record_offset;
    uint32_t width;
};

const field_map kCopied[] = {
    {offsetof(DEVINFO, Version), 0, 2},
    {offsetof(DEVINFO, Manufacturer), 4, 64},
    {offsetof(DEVINFO, Issuer), 68, 64},
    {offsetof(DEVINFO, Label), 132, 32},
    {offsetof(DEVINFO, SerialNumber), 164, 32},
    {offsetof(DEVINFO, HWVersion), 196, 2},
    {offsetof(DEVINFO, FirmwareVersion), 198, 2},
    {offsetof(DEVINFO, AlgSymCap), 200, 4},
    {offsetof(DEVINFO, AlgAsymCap), 204, 4},
    {offsetof(DEVINFO, AlgHashCap), 208, 4},
    {offsetof(DEVINFO, DevAuthAlgId), 212, 4},
};

// Copying through memcpy places the value in host byte order at a byte offset without needing a
// typed, aligned pointer.
void put_u32(DEVINFO* info, size_t offset, uint32_t value) {
    std::memcpy(reinterpret_cast<uint8_t*>(info) + offset, &value, 4);
}

}  // namespace

void token_record_to_devinfo(const uint8_t record[kTokenDevInfoSize], DEVINFO* info) {
    uint8_t* base = reinterpret_cast<uint8_t*>(info);
    // The table covers record bytes 0 to 1 and 4 to 215; multi-byte numbers in it are not swapped
    // and keep the record's byte order.
    for (const field_map& f : kCopied) std::memcpy(base + f.info_offset, record + f.record_offset, f.width);
    put_u32(info, offsetof(DEVINFO, TotalSpace), load_be32(record + 216));
    put_u32(info, offsetof(DEVINFO, FreeSpace), load_be32(record + 220));
    uint32_t v = load_be16(record + kDevInfoBufferSize);
    // Both limits derive from one big-endian size: record bytes 02 00 give 512, so 480 and 411 are
    // reported.
    put_u32(info, offsetof(DEVINFO, MaxBufferSize), v - 32);
    put_u32(info, offsetof(DEVINFO, MaxECCBufferSize), v - 101);
}

void devinfo_to_token_record(const DEVINFO* info, uint8_t record[kTokenDevInfoSize]) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(info);
    for (const field_map& f : kCopied) std::memcpy(record + f.record_offset, base + f.info_offset, f.width);
    // The table has put the version at record offset 0; the same two bytes are repeated at offset
    // 2.
    std::memcpy(record + 2, base + offsetof(DEVINFO, Version), 2);
    std::memcpy(record + 220, base + offsetof(DEVINFO, FreeSpace), 4);
    uint32_t max_buffer;
    std::memcpy(&max_buffer, base + offsetof(DEVINFO, MaxBufferSize), 4);
    record[224] = static_cast<uint8_t>(max_buffer);
    record[225] = static_cast<uint8_t>(max_buffer >> 8);
    record[226] = 0x01;
    record[227] = 0x00;
    record[228] = 0x02;
    record[229] = 0x00;
}

}  // namespace skf
