/*
 * Derives SM4 keys from PINs and uses them to protect command data. A PIN is copied into a
 * zero-filled buffer and hashed, the first 16 digest bytes become the key, and pin_cryptogram
 * encrypts length-prefixed text under such a key. remote_unlock_response chains these steps and
 * appends a MAC.
 */
#include "skf/crypto/pin_cryptogram.h"

#include <mbedtls/sha1.h>

#include <cstring>

#include "skf/crypto/sm4.h"
#include "skf/crypto/sm4_mac.h"

namespace skf {
namespace {

// Copies at most max characters of the PIN into a zeroed 64-byte buffer; returns the count.
size_t copy_pin(const char* pin, uint8_t buf[64], size_t max) {
    std::memset(buf, 0, 64);
    size_t n = 0;
    if (pin)
        while (n < max && pin[n] != '\0') {
            buf[n] = static_cast<uint8_t>(pin[n]);
            ++n;
        }
    return n;
}

void sha1_key(const uint8_t* data, size_t n, uint8_t key[16]) {
    uint8_t digest[20];
    mbedtls_sha1_ret(data, n, digest);
    std::memcpy(key, digest, 16);
    std::memset(digest, 0, sizeof(digest));
}

}  // namespace

// Hashes max(n, 16) bytes: a 6-character PIN as 16 bytes, a 20-character PIN as 20. Up to 16
// characters the key equals the one from pin_key_change; beyond that the two functions hash
// different lengths.
void pin_key_verify(const char* pin, uint8_t key[16]) {
    uint8_t buf[64];
    size_t n = copy_pin(pin, buf, 32);
    if (n < 16) n = 16;
    sha1_key(buf, n, key);
    std::memset(buf, 0, sizeof(buf));
}

void pin_key_change(const char* pin, uint8_t key[16]) {
    uint8_t buf[64];
    copy_pin(pin, buf, 64);
    sha1_key(buf, 16, key);
    std::memset(buf, 0, sizeof(buf));
}

std::vector<uint8_t> pin_cryptogram(const uint8_t key[16], const uint8_t* text, size_t n) {
    // The added block keeps room for the 0x80 marker: n = 13 gives 16 bytes with the marker at
    // index 15, n = 14 gives 32.
    size_t b = ((n + 2) / 16 + 1) * 16;
    std::vector<uint8_t> out(b, 0);
    out[0] = static_cast<uint8_t>(n & 0xff);
    out[1] = static_cast<uint8_t>((n >> 8) & 0xff);
    if (n) std::memcpy(out.data() + 2, text, n);
    out[n + 2] = 0x80;
    sm4_context ctx;
    sm4_setkey_enc(&ctx, key);
    sm4_ecb_blocks(&ctx, out.data(), out.data(), b / 16);
    std::memset(&ctx, 0, sizeof(ctx));
    return out;
}

void make_challenge_block(const uint8_t random[8], uint8_t block[16]) {
    std::memcpy(block, random, 8);
    std::memset(block + 8, 0, 8);
}

std::vector<uint8_t> remote_unlock_response(const uint8_t challenge[16], const char* admin_pin,
                                            const char* new_user_pin) {
    uint8_t user[64];
    size_t n = copy_pin(new_user_pin, user, 64);
    uint8_t key[16];
    pin_key_change(admin_pin, key);
    std::vector<uint8_t> out = pin_cryptogram(key, user, n);
    uint8_t mac[4];
    // The MAC covers the plain PIN characters, not the cryptogram, under the same key. A
    // 6-character PIN yields 16 + 4 = 20 bytes.
    sm4_mac4(key, challenge, user, static_cast<uint32_t>(n), mac);
    out.insert(out.end(), mac, mac + 4);
    std::memset(key, 0, sizeof(key));
    std::memset(user, 0, sizeof(user));
    return out;
}

void dev_auth_cryptogram(const uint8_t key[16], uint8_t* block, uint32_t length) {
    if (length == 0) return;
    sm4_crypt_ecb(key, block, static_cast<int32_t>(length), 1);
}

}  // namespace skf
