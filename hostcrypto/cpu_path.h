// The processor paths of the tuned SM3/SM4 kernels, chosen once from the processor's features.
#pragma once

#include <vector>

namespace hostcrypto {

// Each path needs the features of the one before it, plus its own.
enum class cpu_path {
    generic,      // plain x86-64 (or any other processor)
    bmi2,         // BMI2's three-operand shifts and rotates
    aesni_avx2,   // + AVX2 and AES-NI: SM4 on eight blocks at a time, the S-box through AES-NI's S-box
    gfni_avx2,    // + GFNI: SM4 with the S-box as two affine transforms, eight blocks at a time
    gfni_avx512,  // + AVX-512 (F, BW, VL): the same on sixteen blocks at a time
};

// Set to anything but "0", this environment variable makes the kernels run the plain path.
constexpr const char* kPlainPathVariable = "TOKENSUITE_HOSTCRYPTO_PLAIN";

// The path the kernels run now.
cpu_path active_cpu_path();
// The path taken when the library loads: the best one the processor has, or the plain one when the
// environment asks for it.
cpu_path default_cpu_path();
// Paths this processor can run, generic first.
std::vector<cpu_path> supported_cpu_paths();
// Makes every kernel run the given path; false (nothing changed) when the processor lacks it.
bool force_cpu_path(cpu_path path);
const char* cpu_path_name(cpu_path path);

}  // namespace hostcrypto
