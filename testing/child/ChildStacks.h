// Prints the stacks of every thread of a process (a hung fork child, before the test kills it) to
// standard error with gdb, bounded.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testchild {

inline void PrintStacks(pid_t pid) {
    const std::string command = "timeout 60 gdb -p " + std::to_string(pid) +
                                " -batch -ex 'thread apply all bt' 2>&1 | grep -E '^(#|Thread)' >&2";
    std::fflush(nullptr);
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "process %d: no stacks\n", static_cast<int>(pid));
}

}  // namespace testchild
