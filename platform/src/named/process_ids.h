// The calling process's and thread's ids without a system call each time. They are kept in memory
// that the kernel hands a child of any fork wiped (MADV_WIPEONFORK): a child made without fork
// handlers (_Fork, a raw clone without CLONE_VM) asks anew too.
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
// The same for the calling process: 64 random bits drawn on first use in each process, a child of
// any kind of fork included, and never 0.
uint64_t CurrentProcessIdentity();

}  // namespace kernel
}  // namespace platform
