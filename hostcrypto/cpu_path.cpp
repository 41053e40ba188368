/*
 * Picks which processor path the kernels run and keeps it in one process-wide atomic. The first
 * use of that atomic sets it from the environment and the processor's features; force_cpu_path can
 * replace it later, but only with a path that passes the same support test.
 */
#include "hostcrypto/cpu_path.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace hostcrypto {
namespace {

// Order matters: supports() checks the entries before a path, and best_path() takes the last one
// that passes.
constexpr cpu_path kAllPaths[] = {cpu_path::generic, cpu_path::bmi2, cpu_path::aesni_avx2, cpu_path::gfni_avx2,
                                  cpu_path::gfni_avx512};

bool has_features(cpu_path path) {
#if defined(__x86_64__)
    __builtin_cpu_init();  // the first use may run before the constructors that would do it
    switch (path) {
    case cpu_path::generic:
        return true;
    case cpu_path::bmi2:
        return __builtin_cpu_supports("bmi2");
    case cpu_path::aesni_avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("aes");
    case cpu_path::gfni_avx2:
        return __builtin_cpu_supports("gfni");
    case cpu_path::gfni_avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl");
    }
    return false;
#else
    return path == cpu_path::generic;
#endif
}

// A path needs its own features and those of every path before it.
bool supports(cpu_path path) {
    // With GFNI but no AVX2, the walk fails at aesni_avx2, so gfni_avx2 is refused and bmi2 can
    // still be the best.
    for (cpu_path p : kAllPaths) {
        if (!has_features(p)) return false;
        if (p == path) return true;
    }
    return false;
}

cpu_path best_path() {
    cpu_path best = cpu_path::generic;
    for (cpu_path p : kAllPaths)
        if (supports(p)) best = p;
    return best;
}

std::atomic<cpu_path>& current() {
    // Initialised once, on first call, even with several threads; later changes to the environment
    // have no effect on it.
    static std::atomic<cpu_path> path{default_cpu_path()};
    return path;
}

}  // namespace

// Relaxed order is enough because the value publishes no other data.
cpu_path active_cpu_path() { return current().load(std::memory_order_relaxed); }

cpu_path default_cpu_path() {
    const char* plain = std::getenv(kPlainPathVariable);
    // Unset, empty and exactly "0" all leave the best path in force; "00" selects the plain one.
    if (plain && *plain && std::strcmp(plain, "0") != 0) return cpu_path::generic;
    return best_path();
}

std::vector<cpu_path> supported_cpu_paths() {
    std::vector<cpu_path> paths;
    for (cpu_path p : kAllPaths)
        if (supports(p)) paths.push_back(p);
    return paths;
}

bool force_cpu_path(cpu_path path) {
    if (!supports(path)) return false;
    current().store(path, std::memory_order_relaxed);
    return true;
}

const char* cpu_path_name(cpu_path path) {
    switch (path) {
    case cpu_path::generic:
        return "generic";
    case cpu_path::bmi2:
        return "bmi2";
    case cpu_path::aesni_avx2:
        return "aesni_avx2";
    case cpu_path::gfni_avx2:
        return "gfni_avx2";
    case cpu_path::gfni_avx512:
        return "gfni_avx512";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

}  // namespace hostcrypto
