// SM4 kernels on the vector units of processors with GFNI: the S-box is two affine transforms over
// GF(2^8) (GF2P8AFFINEQB, GF2P8AFFINEINVQB) instead of a table. ECB and CBC decryption work on many
// blocks at once, one block per 32-bit lane; CBC encryption and single blocks take the path with the
// shortest dependency chain. Same contracts as the kernels of sm4.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostcrypto {
namespace sm4 {
namespace vec {

struct kernels {
    void (*block)(const uint32_t* rk, const uint8_t* in, uint8_t* out);
    void (*ecb)(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t nblocks);
    void (*cbc_encrypt)(const uint32_t* rk, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t nblocks);
    void (*cbc_decrypt)(const uint32_t* rk, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t nblocks);
};

// GFNI with AVX2: eight blocks to a register. Run only where the processor has both.
extern const kernels gfni_avx2;
// GFNI with AVX-512 (F, BW, VL): sixteen blocks to a register.
extern const kernels gfni_avx512;

}  // namespace vec
}  // namespace sm4
}  // namespace hostcrypto
