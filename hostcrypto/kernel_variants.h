// Builds a kernel body twice: the body is force-inlined into one plain entry and one compiled for BMI2,
// and the active path picks between them at each call (every path after the plain one has BMI2).
#pragma once

#include "hostcrypto/cpu_path.h"

#define HOSTCRYPTO_INLINE inline __attribute__((always_inline))

#if defined(__x86_64__)
#define HOSTCRYPTO_TARGET_BMI2 __attribute__((target("bmi2")))
#else
#define HOSTCRYPTO_TARGET_BMI2
#endif

// HOSTCRYPTO_TARGET_PUSH("isa,...") ... HOSTCRYPTO_TARGET_POP: every function between them is built for
// those instruction sets, with GCC and with clang alike.
#define HOSTCRYPTO_PRAGMA_TEXT(x) #x
#if defined(__clang__)
#define HOSTCRYPTO_TARGET_PUSH(isa) \
    _Pragma(HOSTCRYPTO_PRAGMA_TEXT(clang attribute push(__attribute__((target(isa))), apply_to = function)))
#define HOSTCRYPTO_TARGET_POP _Pragma("clang attribute pop")
#else
#define HOSTCRYPTO_TARGET_PUSH(isa) _Pragma("GCC push_options") _Pragma(HOSTCRYPTO_PRAGMA_TEXT(GCC target(isa)))
#define HOSTCRYPTO_TARGET_POP _Pragma("GCC pop_options")
#endif

namespace hostcrypto {

// The entry of fn's family for the active path: fn_generic or fn_bmi2.
template <typename Fn>
HOSTCRYPTO_INLINE Fn pick_variant(Fn generic, Fn bmi2) {
    return active_cpu_path() == cpu_path::generic ? generic : bmi2;
}

}  // namespace hostcrypto
