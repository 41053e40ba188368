// The processor paths of the tuned SM3/SM4 kernels, chosen once from the processor's features.
#pragma once

#include <vector>

namespace hostcrypto {

enum class cpu_path {
    generic,  // plain x86-64 (or any other processor)
    bmi2,     // BMI2's three-operand shifts and rotates
};

// The path the kernels run now.
cpu_path active_cpu_path();
// Paths this processor can run, generic first.
std::vector<cpu_path> supported_cpu_paths();
// Makes every kernel run the given path; false (nothing changed) when the processor lacks it.
bool force_cpu_path(cpu_path path);
const char* cpu_path_name(cpu_path path);

}  // namespace hostcrypto
