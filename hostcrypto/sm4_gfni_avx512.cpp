// SM4 with GFNI and AVX-512: sixteen blocks to a register.
#include <immintrin.h>

#include <cstring>

#include "hostcrypto/kernel_variants.h"
#include "hostcrypto/sm4_vector.h"

// Comes before sm4_lanes.h so that the functions defined there are also built for these
// instruction sets.
HOSTCRYPTO_TARGET_PUSH("gfni,avx2,avx512f,avx512bw,avx512vl,bmi2")
// GCC 12's AVX-512 intrinsics start some results from an undefined register and trip this warning.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "hostcrypto/sm4_lanes.h"

namespace {

// Stateless set of 512-bit operations, handed to the entry templates as their type argument.
struct zmm_lanes {
    using v = __m512i;
    static HOSTCRYPTO_INLINE v load(const uint8_t* p) { return _mm512_loadu_si512(p); }
    static HOSTCRYPTO_INLINE void store(uint8_t* p, v a) { _mm512_storeu_si512(p, a); }
    // The byte shuffle looks up within each 128-bit lane, so the 16-byte pattern is repeated in
    // all four.
    static HOSTCRYPTO_INLINE v bswap32(v a) {
        return _mm512_shuffle_epi8(a, _mm512_set4_epi32(kBswap32.d3, kBswap32.d2, kBswap32.d1, kBswap32.d0));
    }
    // The unpacks also work inside each 128-bit lane and move nothing between lanes.
    static HOSTCRYPTO_INLINE v unpacklo32(v a, v b) { return _mm512_unpacklo_epi32(a, b); }
    static HOSTCRYPTO_INLINE v unpackhi32(v a, v b) { return _mm512_unpackhi_epi32(a, b); }
    static HOSTCRYPTO_INLINE v unpacklo64(v a, v b) { return _mm512_unpacklo_epi64(a, b); }
    static HOSTCRYPTO_INLINE v unpackhi64(v a, v b) { return _mm512_unpackhi_epi64(a, b); }
    static HOSTCRYPTO_INLINE v xor_(v a, v b) { return _mm512_xor_si512(a, b); }
    static HOSTCRYPTO_INLINE v set1_32(uint32_t x) { return _mm512_set1_epi32(int(x)); }
    static HOSTCRYPTO_INLINE v set1_64(long long x) { return _mm512_set1_epi64(x); }
    // kConst is a template parameter because the instruction takes it as an immediate.
    template <int kConst>
    static HOSTCRYPTO_INLINE v affine(v x, v m) { return _mm512_gf2p8affine_epi64_epi8(x, m, kConst); }
    template <int kConst>
    static HOSTCRYPTO_INLINE v affine_inv(v x, v m) { return _mm512_gf2p8affineinv_epi64_epi8(x, m, kConst); }
    static HOSTCRYPTO_INLINE v sbox(v t) { return gfni_sbox<zmm_lanes>(t); }
    // L(s) = s ^ rotl(s, 2) ^ rotl(s, 10) ^ rotl(s, 18) ^ rotl(s, 24)
    static HOSTCRYPTO_INLINE v linear(v s) {
        // AVX-512 rotates 32-bit words directly, so no pair of shifts is needed.
        return xor_(xor_(xor_(s, _mm512_rol_epi32(s, 2)), xor_(_mm512_rol_epi32(s, 10), _mm512_rol_epi32(s, 18))),
                    _mm512_rol_epi32(s, 24));
    }
};

}  // namespace

namespace hostcrypto {
namespace sm4 {
namespace vec {

// Reached through vector_kernels in sm4.cpp; each entry returns the number of blocks it did, and
// the table kernels finish the rest. CBC encryption has no entry because each block needs the
// previous ciphertext.
const kernels gfni_avx512 = {ecb_entry<zmm_lanes>, cbc_decrypt_entry<zmm_lanes>};

}  // namespace vec
}  // namespace sm4
}  // namespace hostcrypto

#pragma GCC diagnostic pop
HOSTCRYPTO_TARGET_POP
