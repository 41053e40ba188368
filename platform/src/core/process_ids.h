// The calling process's and thread's ids without a system call each time: both are kept after the
// first ask and asked again in a child after fork.
#pragma once

#include <cstdint>

namespace platform {
namespace kernel {

int32_t CurrentPid();
int32_t CurrentTid();

}  // namespace kernel
}  // namespace platform
