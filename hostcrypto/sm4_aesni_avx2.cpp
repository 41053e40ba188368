// SM4 with AES-NI and AVX2, for processors without GFNI: eight blocks to a register, the S-box through
// AESENCLAST with SM4's affine transforms around it.
#include <immintrin.h>

#include <cstring>

#include "hostcrypto/kernel_variants.h"
#include "hostcrypto/sm4_vector.h"

HOSTCRYPTO_TARGET_PUSH("aes,avx2,bmi2")

#include "hostcrypto/sm4_lanes.h"
#include "hostcrypto/sm4_ymm_lanes.h"

namespace {

// S(x) = M2' * AES(M1 * x + c1) + c2', AES being the AES S-box (its own affine transform after the
// inverse; M2' and c2' take it back out). Each affine transform is two 16-entry lookups, by the low and
// the high four bits of each byte; the low table holds the constant.
alignas(16) constexpr uint8_t kPreLo[16] = {0x3e, 0xb2, 0x0e, 0x82, 0xbb, 0x37, 0x8b, 0x07,
                                            0xa1, 0x2d, 0x91, 0x1d, 0x24, 0xa8, 0x14, 0x98};
alignas(16) constexpr uint8_t kPreHi[16] = {0x00, 0xdc, 0x2e, 0xf2, 0xc5, 0x19, 0xeb, 0x37,
                                            0x08, 0xd4, 0x26, 0xfa, 0xcd, 0x11, 0xe3, 0x3f};
alignas(16) constexpr uint8_t kPostLo[16] = {0x6c, 0xd4, 0xa6, 0x1e, 0x52, 0xea, 0x98, 0x20,
                                             0x0b, 0xb3, 0xc1, 0x79, 0x35, 0x8d, 0xff, 0x47};
alignas(16) constexpr uint8_t kPostHi[16] = {0x00, 0xe0, 0x50, 0xb0, 0x9d, 0x7d, 0xcd, 0x2d,
                                             0xc0, 0x20, 0x90, 0x70, 0x5d, 0xbd, 0x0d, 0xed};
// AESENCLAST shifts the rows of its 16 bytes before the S-box: this shuffle shifts them back first.
alignas(16) constexpr uint8_t kInverseShiftRows[16] = {0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3};

struct ymm_aesni : ymm_lanes {
    static HOSTCRYPTO_INLINE v table(const uint8_t* bytes) {
        return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
    }
    static HOSTCRYPTO_INLINE v by_nibbles(v x, const uint8_t* lo, const uint8_t* hi) {
        const v low_bits = _mm256_set1_epi8(0x0f);
        return xor_(_mm256_shuffle_epi8(table(lo), _mm256_and_si256(x, low_bits)),
                    _mm256_shuffle_epi8(table(hi), _mm256_and_si256(_mm256_srli_epi16(x, 4), low_bits)));
    }
    static HOSTCRYPTO_INLINE v sbox(v t) {
        const v y = _mm256_shuffle_epi8(by_nibbles(t, kPreLo, kPreHi), table(kInverseShiftRows));
        const __m128i zero = _mm_setzero_si128();
        const __m128i low = _mm_aesenclast_si128(_mm256_castsi256_si128(y), zero);
        const __m128i high = _mm_aesenclast_si128(_mm256_extracti128_si256(y, 1), zero);
        return by_nibbles(_mm256_set_m128i(high, low), kPostLo, kPostHi);
    }
};

}  // namespace

namespace hostcrypto {
namespace sm4 {
namespace vec {

const kernels aesni_avx2 = {ecb_entry<ymm_aesni>, cbc_decrypt_entry<ymm_aesni>};

}  // namespace vec
}  // namespace sm4
}  // namespace hostcrypto

HOSTCRYPTO_TARGET_POP
