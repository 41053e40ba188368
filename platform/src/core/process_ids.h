// The calling process's and thread's ids without a system call each time: both are kept after the
// first ask and asked again in a child after fork.
#pragma once

#include <cstdint>

namespace platform {
namespace kernel {

int32_t CurrentPid();
int32_t CurrentTid();
// An identity of the calling thread that no other thread, of this process or another, takes again:
// 64 random bits, kept for the thread's life and drawn anew in a fork child. Process and thread ids
// come back once their process or thread has ended.
uint64_t CurrentThreadIdentity();

}  // namespace kernel
}  // namespace platform
