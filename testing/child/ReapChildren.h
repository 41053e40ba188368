// Reaps forked children under a deadline: a child still running at it is killed, reaped and counts as
// hung, so a hang fails the test instead of holding it up.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "testing/child/ChildStacks.h"

namespace testchild {

// How a child ended: its exit code (128 + the signal for one a signal ended), or hung.
struct ChildEnd {
    bool hung = false;
    int code = 0;
    bool Ok() const { return !hung && code == 0; }
};

// Reaps the child when it has ended, with how it ended in *end; false while it runs.
inline bool ReapIfEnded(pid_t pid, ChildEnd* end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    end->hung = false;
    end->code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

// Kills and reaps a child still running; with print_stacks its stacks go to standard error first.
inline ChildEnd KillHung(pid_t pid, bool print_stacks) {
    if (print_stacks) PrintStacks(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ChildEnd end;
    end.hung = true;
    return end;
}

// Waits for every child until one deadline, polling, then kills and reaps those still running; with
// print_stacks the first hung child's stacks go to standard error. How each child ended, by index.
inline std::vector<ChildEnd> ReapChildren(const std::vector<pid_t>& children,
                                          std::chrono::steady_clock::duration limit, bool print_stacks = false) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<ChildEnd> ends(children.size());
    std::vector<bool> ended(children.size(), false);
    size_t left = children.size();
    for (;;) {
        for (size_t c = 0; c < children.size(); ++c) {
            if (!ended[c] && ReapIfEnded(children[c], &ends[c])) {
                ended[c] = true;
                --left;
            }
        }
        if (left == 0 || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool printed = false;
    for (size_t c = 0; c < children.size(); ++c) {
        if (ended[c]) continue;
        ends[c] = KillHung(children[c], print_stacks && !printed);
        printed = true;
    }
    return ends;
}

}  // namespace testchild
