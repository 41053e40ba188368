// Padding schemes and the 4-byte SM4 CBC-MAC used by the PIN commands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skf {

// ISO/IEC 9797-1 method 2 padding after the first n bytes; the buffer must have room for one more
// block. Returns the padded length.
uint32_t iso_pad(uint8_t* buffer, uint32_t n, uint32_t block_size);

// Number of PKCS#7 padding bytes for n bytes: block_size - (n mod block_size).
uint8_t pkcs_pad_count(uint32_t block_size, uint32_t n);

// Checks PKCS#7 padding at the end of n bytes: 0 and the unpadded length in *length_out,
// 1 when n is not a multiple of the block size, 2 for bad padding (length_out unchanged).
int pkcs_unpad(uint32_t block_size, const uint8_t* data, uint32_t n, uint32_t* length_out);

// SM4 CBC-MAC with a 16-byte initial value over the message padded by iso_pad; the first 4 bytes
// of the last chaining block.
void sm4_mac4(const uint8_t key[16], const uint8_t iv[16], const uint8_t* message, uint32_t length,
              uint8_t mac[4]);

}  // namespace skf
