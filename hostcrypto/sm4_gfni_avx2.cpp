// SM4 with GFNI and AVX2: eight blocks to a register.
#include <immintrin.h>

#include <cstring>

#include "hostcrypto/kernel_variants.h"
#include "hostcrypto/sm4_vector.h"

HOSTCRYPTO_TARGET_PUSH("gfni,avx2,bmi2")

#include "hostcrypto/sm4_lanes.h"
#include "hostcrypto/sm4_ymm_lanes.h"

namespace {

struct ymm_gfni : ymm_lanes {
    template <int kConst>
    static HOSTCRYPTO_INLINE v affine(v x, v m) { return _mm256_gf2p8affine_epi64_epi8(x, m, kConst); }
    template <int kConst>
    static HOSTCRYPTO_INLINE v affine_inv(v x, v m) { return _mm256_gf2p8affineinv_epi64_epi8(x, m, kConst); }
    static HOSTCRYPTO_INLINE v sbox(v t) { return gfni_sbox<ymm_gfni>(t); }
};

}  // namespace

namespace hostcrypto {
namespace sm4 {
namespace vec {

const kernels gfni_avx2 = {ecb_entry<ymm_gfni>, cbc_decrypt_entry<ymm_gfni>};

}  // namespace vec
}  // namespace sm4
}  // namespace hostcrypto

HOSTCRYPTO_TARGET_POP
