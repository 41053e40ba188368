// The bodies of the GFNI SM4 kernels, shared by the sources that build them for one instruction set
// each: such a source includes its system headers, sets its target with "#pragma GCC target", and then
// includes this file. Everything here has internal linkage, so no body built for one instruction set
// can stand in for another's at link time.
//
// The S-box is S(x) = M2 * inv(M1 * x + c1) + c2, where inv is the inverse in the field GF2P8AFFINEINVQB
// uses (x^8 + x^4 + x^3 + x + 1) and the matrices carry the isomorphism from SM4's field to that one.
// A matrix is a GF2P8AFFINEQB operand: byte 7 - i holds the row of output bit i.
#pragma once

#include "hostcrypto/sm4_vector.h"

namespace {

constexpr long long kSboxIn = 0x4c287db91a22505dLL;  // M1
constexpr int kSboxInConst = 0x3e;                    // c1
constexpr long long kSboxOut = 0xf3ab34a974a6b589LL;  // M2
constexpr int kSboxOutConst = 0xd3;                   // c2
constexpr long long kSboxInInverse = 0xb3a4f5863284728bLL;  // M1^-1

// Single blocks keep every word in the domain Z = M1 * X. There the round's XORs stay XORs, and
// M1 * L(S(t)) = sum over k of A_k * inv(rotl(y, 8k)) + a_k, with y = M1 * t + c1 and L's rotations split
// into whole-byte rotations and per-byte matrices (A_k = M1 * N_k * M2): one round is a byte shuffle,
// one GF2P8AFFINEINVQB and two levels of XOR on its dependency chain.
constexpr long long kRoundOut0 = 0x040db891e9a481b7LL;
constexpr int kRoundOut0Const = 0x72;
constexpr long long kRoundOut12 = 0x2c020425162040adLL;  // A_1 = A_2
constexpr int kRoundOut12Const = 0x63;
constexpr long long kRoundOut3 = 0x280fbcb4ff84c11aLL;
constexpr int kRoundOut3Const = 0x11;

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

template <class V>
HOSTCRYPTO_INLINE typename V::v sbox(typename V::v t) {
    return V::template affine_inv<kSboxOutConst>(V::template affine<kSboxInConst>(t, V::set1_64(kSboxIn)),
                                                 V::set1_64(kSboxOut));
}

// a ^= L(S(b ^ c ^ d ^ key)) for every group.
template <class V, int G>
HOSTCRYPTO_INLINE void round(typename V::v (&x)[G][4], int a, int b, int c, int d, uint32_t key) {
    const typename V::v k = V::set1_32(key);
    for (int g = 0; g < G; ++g)
        x[g][a] = V::xor_(x[g][a], V::linear(sbox<V>(V::xor_(V::xor_(x[g][b], x[g][c]), V::xor_(x[g][d], k)))));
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

// ---- single blocks, in the Z domain ----

HOSTCRYPTO_INLINE __m128i shuffle_x(__m128i a, lane_mask m) {
    return _mm_shuffle_epi8(a, _mm_set_epi32(m.d3, m.d2, m.d1, m.d0));
}
HOSTCRYPTO_INLINE __m128i to_z(__m128i x) { return _mm_gf2p8affine_epi64_epi8(x, _mm_set1_epi64x(kSboxIn), 0); }
HOSTCRYPTO_INLINE __m128i from_z(__m128i z) {
    return _mm_gf2p8affine_epi64_epi8(z, _mm_set1_epi64x(kSboxInInverse), 0);
}

// Round keys in the Z domain with c1 added, and a zero after the last for the look-ahead of the last round.
struct z_keys {
    uint32_t k[33];
    explicit z_keys(const uint32_t* rk) {
        for (int i = 0; i < 32; i += 4) {
            const __m128i keys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(k + i),
                             _mm_gf2p8affine_epi64_epi8(keys, _mm_set1_epi64x(kSboxIn), kSboxInConst));
        }
        k[32] = 0;
    }
};

// One round: a (word i) becomes word i + 4; y is this round's S-box input M1 * t + c1 and the result the
// next one's, formed from the words known before this round plus the round's output terms, so that only
// two levels of XOR follow the field inversion.
HOSTCRYPTO_INLINE __m128i z_round(__m128i& a, __m128i c, __m128i d, __m128i y, uint32_t next_key) {
    const __m128i w0 = _mm_gf2p8affineinv_epi64_epi8(y, _mm_set1_epi64x(kRoundOut0), kRoundOut0Const);
    const __m128i w1 = _mm_gf2p8affineinv_epi64_epi8(shuffle_x(y, kRotl8), _mm_set1_epi64x(kRoundOut12), kRoundOut12Const);
    const __m128i w2 = _mm_gf2p8affineinv_epi64_epi8(shuffle_x(y, kRotl16), _mm_set1_epi64x(kRoundOut12), kRoundOut12Const);
    const __m128i w3 = _mm_gf2p8affineinv_epi64_epi8(shuffle_x(y, kRotl24), _mm_set1_epi64x(kRoundOut3), kRoundOut3Const);
    const __m128i base = _mm_xor_si128(_mm_xor_si128(c, d), _mm_xor_si128(a, _mm_cvtsi32_si128(int(next_key))));
    a = _mm_xor_si128(a, _mm_xor_si128(_mm_xor_si128(w0, w1), _mm_xor_si128(w2, w3)));
    return _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(base, w0), w3), _mm_xor_si128(w1, w2));
}

// The 32 rounds on a block given as its four words in the Z domain (lanes 0 to 3); the output block's
// words, also in the Z domain, in the same lanes.
HOSTCRYPTO_INLINE __m128i z_block(const z_keys& keys, __m128i words) {
    __m128i z0 = words, z1 = _mm_srli_si128(words, 4), z2 = _mm_srli_si128(words, 8), z3 = _mm_srli_si128(words, 12);
    __m128i y = _mm_xor_si128(_mm_xor_si128(z1, z2), _mm_xor_si128(z3, _mm_cvtsi32_si128(int(keys.k[0]))));
    for (int r = 0; r < 32; r += 4) {
        y = z_round(z0, z2, z3, y, keys.k[r + 1]);
        y = z_round(z1, z3, z0, y, keys.k[r + 2]);
        y = z_round(z2, z0, z1, y, keys.k[r + 3]);
        y = z_round(z3, z1, z2, y, keys.k[r + 4]);
    }
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(z3, z2), _mm_unpacklo_epi32(z1, z0));
}

HOSTCRYPTO_INLINE __m128i load_z(const uint8_t* p) {
    return to_z(shuffle_x(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), kBswap32));
}
HOSTCRYPTO_INLINE void store_z(uint8_t* p, __m128i z) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), shuffle_x(from_z(z), kBswap32));
}

// ---- the kernels ----

void block_entry(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
    const z_keys keys(rk);
    store_z(out, z_block(keys, load_z(in)));
}

// Each block's input is its plaintext plus the previous ciphertext, added in the Z domain where the
// ciphertext already is: the chain between blocks is the lane shuffles and one XOR.
void cbc_encrypt_entry(const uint32_t* rk, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t nblocks) {
    const z_keys keys(rk);
    __m128i chain = load_z(iv);
    for (; nblocks > 0; --nblocks, in += 16, out += 16) {
        chain = z_block(keys, _mm_xor_si128(load_z(in), chain));
        store_z(out, chain);
    }
    store_z(iv, chain);
}

template <class V>
void ecb_entry(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t nblocks) {
    constexpr size_t kTwo = group_blocks<V, 2>(), kOne = group_blocks<V, 1>();
    for (; nblocks >= kTwo; nblocks -= kTwo, in += 16 * kTwo, out += 16 * kTwo) crypt_lanes<V, 2>(rk, in, out, nullptr);
    for (; nblocks >= kOne; nblocks -= kOne, in += 16 * kOne, out += 16 * kOne) crypt_lanes<V, 1>(rk, in, out, nullptr);
    if (nblocks == 0) return;
    const z_keys keys(rk);
    for (; nblocks > 0; --nblocks, in += 16, out += 16) store_z(out, z_block(keys, load_z(in)));
}

// The ciphertext of a group is copied behind the chaining value before the output is written, so in and
// out may be one buffer; each plaintext block is its decryption plus the 16 bytes before it in the copy.
template <class V, int G>
HOSTCRYPTO_INLINE void cbc_decrypt_groups(const uint32_t* rk, uint8_t* chain, const uint8_t*& in, uint8_t*& out,
                                          size_t& nblocks) {
    constexpr size_t kBlocks = group_blocks<V, G>();
    uint8_t copy[16 + 16 * kBlocks];
    for (; nblocks >= kBlocks; nblocks -= kBlocks, in += 16 * kBlocks, out += 16 * kBlocks) {
        std::memcpy(copy, chain, 16);
        std::memcpy(copy + 16, in, 16 * kBlocks);
        crypt_lanes<V, G>(rk, copy + 16, out, copy);
        std::memcpy(chain, copy + 16 * kBlocks, 16);
    }
}

template <class V>
void cbc_decrypt_entry(const uint32_t* rk, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t nblocks) {
    uint8_t chain[16];
    std::memcpy(chain, iv, 16);
    cbc_decrypt_groups<V, 2>(rk, chain, in, out, nblocks);
    cbc_decrypt_groups<V, 1>(rk, chain, in, out, nblocks);
    if (nblocks > 0) {
        const z_keys keys(rk);
        for (; nblocks > 0; --nblocks, in += 16, out += 16) {
            const __m128i cipher = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            uint8_t plain[16];
            store_z(plain, z_block(keys, load_z(in)));
            const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(plain)), previous));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), cipher);
        }
    }
    std::memcpy(iv, chain, 16);
}

}  // namespace
