// The bodies of the vector SM4 kernels, shared by the sources that build them for one instruction set
// each: such a source includes its system headers, sets its target with HOSTCRYPTO_TARGET_PUSH, and then
// includes this file. Everything here has internal linkage, so no body built for one instruction set
// can stand in for another's at link time.
//
// A traits type V gives the register type v and its operations, the S-box (V::sbox) included.
//
// The S-box is S(x) = M2 * inv(M1 * x + c1) + c2, where inv is the inverse in the field of AES and of
// GF2P8AFFINEINVQB (x^8 + x^4 + x^3 + x + 1) and the matrices carry the isomorphism from SM4's field to
// that one. A matrix is a GF2P8AFFINEQB operand: byte 7 - i holds the row of output bit i.
#pragma once

#include "hostcrypto/sm4_vector.h"

namespace {

constexpr long long kSboxIn = 0x4c287db91a22505dLL;  // M1
constexpr int kSboxInConst = 0x3e;                    // c1
constexpr long long kSboxOut = 0xf3ab34a974a6b589LL;  // M2
constexpr int kSboxOutConst = 0xd3;                   // c2

// PSHUFB controls for one 128-bit lane, lowest 32-bit word first: the byte swap of each word (the block
// is big-endian) and each word's rotation left by 8, 16 and 24 bits.
struct lane_mask {
    int d0, d1, d2, d3;
};
constexpr lane_mask kBswap32 = {0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f};
constexpr lane_mask kRotl8 = {0x02010003, 0x06050407, 0x0a09080b, 0x0e0d0c0f};
constexpr lane_mask kRotl16 = {0x01000302, 0x05040706, 0x09080b0a, 0x0d0c0f0e};
constexpr lane_mask kRotl24 = {0x00030201, 0x04070605, 0x080b0a09, 0x0c0f0e0d};

// ---- many blocks: word k of every block in register k, one block per 32-bit lane ----

template <class V>
HOSTCRYPTO_INLINE void transpose(typename V::v& a, typename V::v& b, typename V::v& c, typename V::v& d) {
    using v = typename V::v;
    const v t0 = V::unpacklo32(a, b), t1 = V::unpackhi32(a, b), t2 = V::unpacklo32(c, d), t3 = V::unpackhi32(c, d);
    a = V::unpacklo64(t0, t2);
    b = V::unpackhi64(t0, t2);
    c = V::unpacklo64(t1, t3);
    d = V::unpackhi64(t1, t3);
}

// The S-box of the GFNI traits: two affine transforms (V::affine, V::affine_inv).
template <class V>
HOSTCRYPTO_INLINE typename V::v gfni_sbox(typename V::v t) {
    return V::template affine_inv<kSboxOutConst>(V::template affine<kSboxInConst>(t, V::set1_64(kSboxIn)),
                                                 V::set1_64(kSboxOut));
}

// a ^= L(S(b ^ c ^ d ^ key)) for every group.
template <class V, int G>
HOSTCRYPTO_INLINE void round(typename V::v (&x)[G][4], int a, int b, int c, int d, uint32_t key) {
    const typename V::v k = V::set1_32(key);
    for (int g = 0; g < G; ++g)
        x[g][a] = V::xor_(x[g][a], V::linear(V::sbox(V::xor_(V::xor_(x[g][b], x[g][c]), V::xor_(x[g][d], k)))));
}

// G groups of four registers' worth of blocks; each output register is XORed with the bytes at prior
// when given (CBC decryption). All input is read before any output is written.
template <class V, int G>
HOSTCRYPTO_INLINE void crypt_lanes(const uint32_t* rk, const uint8_t* in, uint8_t* out, const uint8_t* prior) {
    using v = typename V::v;
    constexpr size_t kReg = sizeof(v);
    v x[G][4];
    for (int g = 0; g < G; ++g) {
        for (int k = 0; k < 4; ++k) x[g][k] = V::bswap32(V::load(in + (4 * g + k) * kReg));
        transpose<V>(x[g][0], x[g][1], x[g][2], x[g][3]);
    }
    for (int r = 0; r < 32; r += 4) {
        round<V, G>(x, 0, 1, 2, 3, rk[r]);
        round<V, G>(x, 1, 2, 3, 0, rk[r + 1]);
        round<V, G>(x, 2, 3, 0, 1, rk[r + 2]);
        round<V, G>(x, 3, 0, 1, 2, rk[r + 3]);
    }
    for (int g = 0; g < G; ++g) {
        transpose<V>(x[g][3], x[g][2], x[g][1], x[g][0]);
        for (int k = 0; k < 4; ++k) {
            v o = V::bswap32(x[g][3 - k]);
            if (prior) o = V::xor_(o, V::load(prior + (4 * g + k) * kReg));
            V::store(out + (4 * g + k) * kReg, o);
        }
    }
}

template <class V, int G>
constexpr size_t group_blocks() {
    return G * sizeof(typename V::v) / 4;
}

// ---- the kernels: whole groups only; they return the number of blocks done ----

template <class V>
size_t ecb_entry(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t nblocks) {
    constexpr size_t kTwo = group_blocks<V, 2>(), kOne = group_blocks<V, 1>();
    size_t done = 0;
    for (; nblocks - done >= kTwo; done += kTwo) crypt_lanes<V, 2>(rk, in + 16 * done, out + 16 * done, nullptr);
    for (; nblocks - done >= kOne; done += kOne) crypt_lanes<V, 1>(rk, in + 16 * done, out + 16 * done, nullptr);
    return done;
}

// The ciphertext of a group is copied behind the chaining value before the output is written, so in and
// out may be one buffer; each plaintext block is its decryption plus the 16 bytes before it in the copy.
template <class V, int G>
HOSTCRYPTO_INLINE void cbc_decrypt_groups(const uint32_t* rk, uint8_t* iv, const uint8_t* in, uint8_t* out,
                                          size_t nblocks, size_t& done) {
    constexpr size_t kBlocks = group_blocks<V, G>();
    uint8_t copy[16 + 16 * kBlocks];
    for (; nblocks - done >= kBlocks; done += kBlocks) {
        std::memcpy(copy, iv, 16);
        std::memcpy(copy + 16, in + 16 * done, 16 * kBlocks);
        crypt_lanes<V, G>(rk, copy + 16, out + 16 * done, copy);
        std::memcpy(iv, copy + 16 * kBlocks, 16);
    }
}

template <class V>
size_t cbc_decrypt_entry(const uint32_t* rk, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t nblocks) {
    size_t done = 0;
    cbc_decrypt_groups<V, 2>(rk, iv, in, out, nblocks, done);
    cbc_decrypt_groups<V, 1>(rk, iv, in, out, nblocks, done);
    return done;
}

}  // namespace
