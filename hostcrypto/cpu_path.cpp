#include "hostcrypto/cpu_path.h"

#include <atomic>

namespace hostcrypto {
namespace {

bool supports(cpu_path path) {
    switch (path) {
    case cpu_path::generic:
        return true;
    case cpu_path::bmi2:
#if defined(__x86_64__)
        __builtin_cpu_init();  // the first use may run before the constructors that would do it
        return __builtin_cpu_supports("bmi2");
#else
        return false;
#endif
    }
    return false;
}

cpu_path best_path() { return supports(cpu_path::bmi2) ? cpu_path::bmi2 : cpu_path::generic; }

std::atomic<cpu_path>& current() {
    static std::atomic<cpu_path> path{best_path()};
    return path;
}

}  // namespace

cpu_path active_cpu_path() { return current().load(std::memory_order_relaxed); }

std::vector<cpu_path> supported_cpu_paths() {
    std::vector<cpu_path> paths;
    for (cpu_path p : {cpu_path::generic, cpu_path::bmi2})
        if (supports(p)) paths.push_back(p);
    return paths;
}

bool force_cpu_path(cpu_path path) {
    if (!supports(path)) return false;
    current().store(path, std::memory_order_relaxed);
    return true;
}

const char* cpu_path_name(cpu_path path) { return path == cpu_path::bmi2 ? "bmi2" : "generic"; }

}  // namespace hostcrypto
