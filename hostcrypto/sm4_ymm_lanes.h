// The AVX2 register operations of the vector SM4 kernels, for the sources built with AVX2 (included
// after their target pragma and sm4_lanes.h, with internal linkage like it); each adds its S-box.
#pragma once

namespace {

struct ymm_lanes {
    using v = __m256i;
    static HOSTCRYPTO_INLINE v load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const v*>(p)); }
    static HOSTCRYPTO_INLINE void store(uint8_t* p, v a) { _mm256_storeu_si256(reinterpret_cast<v*>(p), a); }
    static HOSTCRYPTO_INLINE v shuffle(v a, lane_mask m) {
        return _mm256_shuffle_epi8(a, _mm256_set_epi32(m.d3, m.d2, m.d1, m.d0, m.d3, m.d2, m.d1, m.d0));
    }
    static HOSTCRYPTO_INLINE v bswap32(v a) { return shuffle(a, kBswap32); }
    static HOSTCRYPTO_INLINE v unpacklo32(v a, v b) { return _mm256_unpacklo_epi32(a, b); }
    static HOSTCRYPTO_INLINE v unpackhi32(v a, v b) { return _mm256_unpackhi_epi32(a, b); }
    static HOSTCRYPTO_INLINE v unpacklo64(v a, v b) { return _mm256_unpacklo_epi64(a, b); }
    static HOSTCRYPTO_INLINE v unpackhi64(v a, v b) { return _mm256_unpackhi_epi64(a, b); }
    static HOSTCRYPTO_INLINE v xor_(v a, v b) { return _mm256_xor_si256(a, b); }
    static HOSTCRYPTO_INLINE v set1_32(uint32_t x) { return _mm256_set1_epi32(int(x)); }
    static HOSTCRYPTO_INLINE v set1_64(long long x) { return _mm256_set1_epi64x(x); }
    // L(s) = s ^ rotl(s, 24) ^ rotl(s ^ rotl(s, 8) ^ rotl(s, 16), 2): the whole-byte rotations are shuffles.
    static HOSTCRYPTO_INLINE v linear(v s) {
        const v r8 = shuffle(s, kRotl8), r16 = shuffle(s, kRotl16), r24 = shuffle(s, kRotl24);
        const v t = xor_(xor_(s, r8), r16);
        const v r2 = _mm256_or_si256(_mm256_slli_epi32(t, 2), _mm256_srli_epi32(t, 30));
        return xor_(xor_(s, r24), r2);
    }
};

}  // namespace
