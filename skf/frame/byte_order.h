// Byte-order helpers for token command data (big-endian numbers).
#pragma once

#include <cstddef>
#include <cstdint>

namespace skf {

// Writes the low 16 bits of value big-endian into 2 bytes.
inline void store_be16(uint32_t value, uint8_t* dest) {
    dest[0] = static_cast<uint8_t>(value >> 8);
    dest[1] = static_cast<uint8_t>(value);
}

// Writes 32 bits big-endian into 4 bytes.
inline void store_be32(uint32_t value, uint8_t* dest) {
    dest[0] = static_cast<uint8_t>(value >> 24);
    dest[1] = static_cast<uint8_t>(value >> 16);
    dest[2] = static_cast<uint8_t>(value >> 8);
    dest[3] = static_cast<uint8_t>(value);
}

inline uint16_t load_be16(const uint8_t* src) { return static_cast<uint16_t>((src[0] << 8) | src[1]); }

inline uint32_t load_be32(const uint8_t* src) {
    return (uint32_t(src[0]) << 24) | (uint32_t(src[1]) << 16) | (uint32_t(src[2]) << 8) | uint32_t(src[3]);
}

// The 16-bit value with its two bytes exchanged.
inline uint16_t swap16(uint16_t value) { return static_cast<uint16_t>((value << 8) | (value >> 8)); }

// Reverses the first length bytes in place.
inline void reverse_bytes(uint8_t* buffer, size_t length) {
    for (size_t i = 0; i < length / 2; ++i) {
        uint8_t t = buffer[i];
        buffer[i] = buffer[length - 1 - i];
        buffer[length - 1 - i] = t;
    }
}

}  // namespace skf
