// Children forked from a busy test program, each reaped under its own deadline: a child that has not
// ended by then is killed and counted as hung, so a hang fails the case instead of the program.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/child/QuietThreads.h"
#include "testing/child/ReapChildren.h"

namespace forktest {

struct ChildCounts {
    int ended_well = 0;
    int failed = 0;
    int hung = 0;
};

class ForkedChildren {
public:
    using Clock = std::chrono::steady_clock;

    // Forks `count` children, at most `at_once` alive, each running `scenario` (empty text: it went
    // as planned) and ending with _exit; each has `limit` from its fork to end.
    // A `fork_guard` is held across each fork.
    static ChildCounts run(int count, int at_once, Clock::duration limit, const std::function<std::string()>& scenario,
                           std::mutex* fork_guard = nullptr) {
        ForkedChildren children(limit);
        for (int started = 0; started < count; ++started) {
            while (static_cast<int>(children.alive_.size()) >= at_once) children.reap_one_round();
            std::unique_lock<std::mutex> hold;
            if (fork_guard) hold = std::unique_lock<std::mutex>(*fork_guard);
            children.start(scenario);
        }
        while (!children.alive_.empty()) children.reap_one_round();
        return children.counts_;
    }

private:
    struct Child {
        pid_t pid;
        Clock::time_point deadline;
    };

    explicit ForkedChildren(Clock::duration limit) : limit_(limit) {}

    void start(const std::function<std::string()>& scenario) {
        std::fflush(nullptr);
        // In the sanitizer build a fork waits until the other threads wait (testing/child/QuietThreads.h).
        if (testchild::kAllocatorForksUnsafely && !testchild::WaitForOtherThreadsToWait(limit_)) {
            std::fprintf(stderr, "no child forked: the other threads never waited\n");
            ++counts_.failed;
            return;
        }
        const pid_t pid = fork();
        if (pid < 0) {
            ++counts_.failed;
            return;
        }
        if (pid == 0) {
            const std::string fault = scenario();
            if (!fault.empty()) std::fprintf(stderr, "child %d: %s\n", static_cast<int>(getpid()), fault.c_str());
            std::fflush(nullptr);
            _exit(fault.empty() ? 0 : 1);
        }
        alive_.push_back({pid, Clock::now() + limit_});
    }

    // Reaps the children that ended, kills those past their deadline, then pauses briefly.
    void reap_one_round() {
        for (size_t i = 0; i < alive_.size();) {
            testchild::ChildEnd end;
            if (testchild::ReapIfEnded(alive_[i].pid, &end)) {
                end.Ok() ? ++counts_.ended_well : ++counts_.failed;
            } else if (Clock::now() >= alive_[i].deadline) {
                std::fprintf(stderr, "child %d: still running at its deadline, killed\n", static_cast<int>(alive_[i].pid));
                testchild::KillHung(alive_[i].pid, counts_.hung == 0);
                ++counts_.hung;
            } else {
                ++i;
                continue;
            }
            alive_.erase(alive_.begin() + static_cast<long>(i));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    const Clock::duration limit_;
    std::vector<Child> alive_;
    ChildCounts counts_;
};

}  // namespace forktest
