#include "hostcrypto/sm4.h"

#include <cstring>

#include "hostcrypto/kernel_variants.h"
#include "hostcrypto/sm4_vector.h"

namespace hostcrypto {
namespace sm4 {
namespace {

constexpr uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

constexpr uint32_t kFK[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// CK(i): byte j is (4i + j) * 7 mod 256.
constexpr uint32_t ck(int i) {
    uint32_t v = 0;
    for (int j = 0; j < 4; ++j) v = (v << 8) | static_cast<uint8_t>(((4 * i + j) * 7) & 0xff);
    return v;
}

constexpr uint32_t linear(uint32_t b) { return b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24); }

// The S-box and the linear transform folded into one table per byte position of the round input.
struct round_tables {
    uint32_t t[4][256];
    constexpr round_tables() : t() {
        for (int x = 0; x < 256; ++x)
            for (int k = 0; k < 4; ++k) t[k][x] = linear(uint32_t(kSbox[x]) << (24 - 8 * k));
    }
};
constexpr round_tables kT;

HOSTCRYPTO_INLINE uint32_t load_be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
HOSTCRYPTO_INLINE void store_be(uint32_t v, uint8_t* p) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
HOSTCRYPTO_INLINE uint32_t t_round(uint32_t x) {
    return kT.t[0][x >> 24] ^ kT.t[1][(x >> 16) & 0xff] ^ kT.t[2][(x >> 8) & 0xff] ^ kT.t[3][x & 0xff];
}
HOSTCRYPTO_INLINE void xor16(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
    for (int i = 0; i < 16; ++i) dst[i] = a[i] ^ b[i];
}

uint32_t t_key(uint32_t x) {
    uint32_t b = (uint32_t(kSbox[x >> 24]) << 24) | (uint32_t(kSbox[(x >> 16) & 0xff]) << 16) |
                 (uint32_t(kSbox[(x >> 8) & 0xff]) << 8) | uint32_t(kSbox[x & 0xff]);
    return b ^ rotl(b, 13) ^ rotl(b, 23);
}

// Keeps the compiler from reassociating a chain of XORs through x: it would otherwise fold the round's
// terms into one long serial chain.
HOSTCRYPTO_INLINE void keep(uint32_t& x) { asm("" : "+r"(x)); }

// One round, a (word i) becoming word i + 4, with the next round's input formed ahead: t is this
// round's input and the result the next one's. All but the table lookups of t is known before they
// end, and the lookups are combined as a tree, the one whose index takes two steps last, so one round
// follows the last by the lookups and three levels of XOR.
HOSTCRYPTO_INLINE uint32_t round_ahead(uint32_t& a, uint32_t c, uint32_t d, uint32_t t, uint32_t next_key) {
    uint32_t base = (c ^ d) ^ (a ^ next_key);
    keep(base);
    const uint32_t t0 = kT.t[0][t >> 24], t1 = kT.t[1][(t >> 16) & 0xff], t2 = kT.t[2][(t >> 8) & 0xff];
    const uint32_t t3 = kT.t[3][t & 0xff];
    uint32_t early = t0 ^ t2;
    keep(early);
    uint32_t late = t1 ^ t3;
    keep(late);
    a ^= early ^ late;
    uint32_t partial = base ^ t3;
    keep(partial);
    partial ^= early;
    keep(partial);
    return partial ^ t1;
}

// The 32 rounds on a block's words; the output block is x3, x2, x1, x0.
HOSTCRYPTO_INLINE void rounds_body(const uint32_t* rk, uint32_t& x0, uint32_t& x1, uint32_t& x2, uint32_t& x3) {
    uint32_t t = x1 ^ x2 ^ x3 ^ rk[0];
    for (int r = 0; r < 32; r += 4) {
        t = round_ahead(x0, x2, x3, t, rk[r + 1]);
        t = round_ahead(x1, x3, x0, t, rk[r + 2]);
        t = round_ahead(x2, x0, x1, t, rk[r + 3]);
        t = round_ahead(x3, x1, x2, t, r + 4 < 32 ? rk[r + 4] : 0);
    }
}

HOSTCRYPTO_INLINE void block_body(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
    uint32_t x0 = load_be(in), x1 = load_be(in + 4), x2 = load_be(in + 8), x3 = load_be(in + 12);
    rounds_body(rk, x0, x1, x2, x3);
    store_be(x3, out); store_be(x2, out + 4); store_be(x1, out + 8); store_be(x0, out + 12);
}

// Four independent blocks with their rounds interleaved, so the table lookups of one overlap the others'.
HOSTCRYPTO_INLINE void block4_body(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
    uint32_t a0 = load_be(in), a1 = load_be(in + 4), a2 = load_be(in + 8), a3 = load_be(in + 12);
    uint32_t b0 = load_be(in + 16), b1 = load_be(in + 20), b2 = load_be(in + 24), b3 = load_be(in + 28);
    uint32_t c0 = load_be(in + 32), c1 = load_be(in + 36), c2 = load_be(in + 40), c3 = load_be(in + 44);
    uint32_t d0 = load_be(in + 48), d1 = load_be(in + 52), d2 = load_be(in + 56), d3 = load_be(in + 60);
    for (int r = 0; r < 32; r += 4) {
        const uint32_t k0 = rk[r], k1 = rk[r + 1], k2 = rk[r + 2], k3 = rk[r + 3];
        a0 ^= t_round(a1 ^ a2 ^ a3 ^ k0);
        b0 ^= t_round(b1 ^ b2 ^ b3 ^ k0);
        c0 ^= t_round(c1 ^ c2 ^ c3 ^ k0);
        d0 ^= t_round(d1 ^ d2 ^ d3 ^ k0);
        a1 ^= t_round(a2 ^ a3 ^ a0 ^ k1);
        b1 ^= t_round(b2 ^ b3 ^ b0 ^ k1);
        c1 ^= t_round(c2 ^ c3 ^ c0 ^ k1);
        d1 ^= t_round(d2 ^ d3 ^ d0 ^ k1);
        a2 ^= t_round(a3 ^ a0 ^ a1 ^ k2);
        b2 ^= t_round(b3 ^ b0 ^ b1 ^ k2);
        c2 ^= t_round(c3 ^ c0 ^ c1 ^ k2);
        d2 ^= t_round(d3 ^ d0 ^ d1 ^ k2);
        a3 ^= t_round(a0 ^ a1 ^ a2 ^ k3);
        b3 ^= t_round(b0 ^ b1 ^ b2 ^ k3);
        c3 ^= t_round(c0 ^ c1 ^ c2 ^ k3);
        d3 ^= t_round(d0 ^ d1 ^ d2 ^ k3);
    }
    store_be(a3, out); store_be(a2, out + 4); store_be(a1, out + 8); store_be(a0, out + 12);
    store_be(b3, out + 16); store_be(b2, out + 20); store_be(b1, out + 24); store_be(b0, out + 28);
    store_be(c3, out + 32); store_be(c2, out + 36); store_be(c1, out + 40); store_be(c0, out + 44);
    store_be(d3, out + 48); store_be(d2, out + 52); store_be(d1, out + 56); store_be(d0, out + 60);
}

HOSTCRYPTO_INLINE void ecb_body(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t nblocks) {
    for (; nblocks >= 4; nblocks -= 4, in += 64, out += 64) block4_body(rk, in, out);
    for (; nblocks > 0; --nblocks, in += 16, out += 16) block_body(rk, in, out);
}

// The chaining value stays in registers as words from one block to the next: the chain between blocks
// is the rounds and one XOR.
HOSTCRYPTO_INLINE void cbc_encrypt_body(const uint32_t* rk, uint8_t* iv, const uint8_t* in, uint8_t* out,
                                        size_t nblocks) {
    uint32_t c0 = load_be(iv), c1 = load_be(iv + 4), c2 = load_be(iv + 8), c3 = load_be(iv + 12);
    for (; nblocks > 0; --nblocks, in += 16, out += 16) {
        uint32_t x0 = c0 ^ load_be(in), x1 = c1 ^ load_be(in + 4), x2 = c2 ^ load_be(in + 8), x3 = c3 ^ load_be(in + 12);
        rounds_body(rk, x0, x1, x2, x3);
        c0 = x3; c1 = x2; c2 = x1; c3 = x0;
        store_be(c0, out); store_be(c1, out + 4); store_be(c2, out + 8); store_be(c3, out + 12);
    }
    store_be(c0, iv); store_be(c1, iv + 4); store_be(c2, iv + 8); store_be(c3, iv + 12);
}

// Decryption blocks are independent once the ciphertext is kept, so they go four at a time; the
// ciphertext is copied before the output is written, so in and out may be one buffer.
HOSTCRYPTO_INLINE void cbc_decrypt_body(const uint32_t* rk, uint8_t* iv, const uint8_t* in, uint8_t* out,
                                        size_t nblocks) {
    uint8_t chain[16], cipher[64], plain[64];
    std::memcpy(chain, iv, 16);
    for (; nblocks >= 4; nblocks -= 4, in += 64, out += 64) {
        std::memcpy(cipher, in, 64);
        block4_body(rk, cipher, plain);
        xor16(out, plain, chain);
        for (int i = 16; i < 64; ++i) out[i] = plain[i] ^ cipher[i - 16];
        std::memcpy(chain, cipher + 48, 16);
    }
    for (; nblocks > 0; --nblocks, in += 16, out += 16) {
        std::memcpy(cipher, in, 16);
        block_body(rk, cipher, plain);
        xor16(out, plain, chain);
        std::memcpy(chain, cipher, 16);
    }
    std::memcpy(iv, chain, 16);
}

// Each kernel once per processor path.
void block_generic(const uint32_t* rk, const uint8_t* in, uint8_t* out) { block_body(rk, in, out); }
HOSTCRYPTO_TARGET_BMI2 void block_bmi2(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
    block_body(rk, in, out);
}
void ecb_generic(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t n) { ecb_body(rk, in, out, n); }
HOSTCRYPTO_TARGET_BMI2 void ecb_bmi2(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t n) {
    ecb_body(rk, in, out, n);
}
void cbc_enc_generic(const uint32_t* rk, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t n) {
    cbc_encrypt_body(rk, iv, in, out, n);
}
HOSTCRYPTO_TARGET_BMI2 void cbc_enc_bmi2(const uint32_t* rk, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t n) {
    cbc_encrypt_body(rk, iv, in, out, n);
}
void cbc_dec_generic(const uint32_t* rk, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t n) {
    cbc_decrypt_body(rk, iv, in, out, n);
}
HOSTCRYPTO_TARGET_BMI2 void cbc_dec_bmi2(const uint32_t* rk, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t n) {
    cbc_decrypt_body(rk, iv, in, out, n);
}

}  // namespace

void expand_key(uint32_t rk[32], const uint8_t key[kKeySize]) {
    uint32_t k[4];
    for (int i = 0; i < 4; ++i) k[i] = load_be(key + 4 * i) ^ kFK[i];
    for (int i = 0; i < 32; ++i) {
        uint32_t next = k[0] ^ t_key(k[1] ^ k[2] ^ k[3] ^ ck(i));
        rk[i] = next;
        k[0] = k[1]; k[1] = k[2]; k[2] = k[3]; k[3] = next;
    }
}

void reverse_keys(uint32_t rk[32]) {
    for (int i = 0; i < 16; ++i) {
        uint32_t t = rk[i];
        rk[i] = rk[31 - i];
        rk[31 - i] = t;
    }
}

namespace {

// The vector kernels of the active path, or none on the table paths.
const vec::kernels* vector_kernels() {
#if defined(__x86_64__)
    switch (active_cpu_path()) {
    case cpu_path::gfni_avx512:
        return &vec::gfni_avx512;
    case cpu_path::gfni_avx2:
        return &vec::gfni_avx2;
    case cpu_path::aesni_avx2:
        return &vec::aesni_avx2;
    default:
        break;
    }
#endif
    return nullptr;
}

}  // namespace

void crypt_block(const uint32_t rk[32], const uint8_t in[16], uint8_t out[16]) {
    pick_variant(block_generic, block_bmi2)(rk, in, out);
}

void ecb_blocks(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t nblocks) {
    if (const vec::kernels* k = vector_kernels()) {
        const size_t done = k->ecb(rk, in, out, nblocks);
        in += 16 * done;
        out += 16 * done;
        nblocks -= done;
    }
    pick_variant(ecb_generic, ecb_bmi2)(rk, in, out, nblocks);
}

void cbc_encrypt_blocks(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t nblocks) {
    pick_variant(cbc_enc_generic, cbc_enc_bmi2)(rk, iv, in, out, nblocks);
}

void cbc_decrypt_blocks(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t nblocks) {
    if (const vec::kernels* k = vector_kernels()) {
        const size_t done = k->cbc_decrypt(rk, iv, in, out, nblocks);
        in += 16 * done;
        out += 16 * done;
        nblocks -= done;
    }
    pick_variant(cbc_dec_generic, cbc_dec_bmi2)(rk, iv, in, out, nblocks);
}

}  // namespace sm4
}  // namespace hostcrypto
