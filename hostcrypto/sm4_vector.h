// SM4 kernels on the vector units: the S-box is computed, not looked up, on one block per 32-bit lane:
// with GFNI as two affine transforms over GF(2^8) (GF2P8AFFINEQB, GF2P8AFFINEINVQB), without it through
// AES-NI's S-box between SM4's affine transforms. They take ECB and CBC decryption, whose blocks are
// independent, in whole groups of blocks and return the number of blocks done; the table kernels take
// the rest, CBC encryption and single blocks, where one block's table rounds are the shorter dependency
// chain. Same arguments as the kernels of sm4.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostcrypto {
namespace sm4 {
namespace vec {

struct kernels {
    size_t (*ecb)(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t nblocks);
    size_t (*cbc_decrypt)(const uint32_t* rk, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t nblocks);
};

// AES-NI with AVX2: groups of 16 and 8 blocks. Run only where the processor has both.
extern const kernels aesni_avx2;
// GFNI with AVX2: groups of 16 and 8 blocks. Run only where the processor has both.
extern const kernels gfni_avx2;
// GFNI with AVX-512 (F, BW, VL): groups of 32 and 16 blocks.
extern const kernels gfni_avx512;

}  // namespace vec
}  // namespace sm4
}  // namespace hostcrypto
