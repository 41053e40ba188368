// Runs a scenario that may hang (a call that never returns) in a child process and waits for it
// with a deadline: a hang fails the test instead of hanging the test program. Fork only while the
// test program runs no other thread; the scenario makes its own fakes in the child.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testing/wait/WaitUntil.h"

namespace testwait {

// The scenario returns an empty text when it went as planned, or what went wrong. The parent runs
// beside() while the child runs, then waits for the child.
inline ::testing::AssertionResult EndsInChild(const std::function<std::string()>& scenario,
                                              const std::function<void()>& beside = {},
                                              std::chrono::steady_clock::duration limit = kDeadline) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork failed";
  if (child == 0) {
    const std::string fault = scenario();
    if (!fault.empty()) std::fprintf(stderr, "child: %s\n", fault.c_str());
    std::fflush(nullptr);
    _exit(fault.empty() ? 0 : 1);
  }
  if (beside) beside();
  int status = 0;
  const bool ended = WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, limit);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return ::testing::AssertionFailure() << "still running at the deadline of "
                                         << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "ended with status " << status << " (see the child's output)";
}

// For a scenario that needs a process with nothing loaded before it: the statement of EXPECT_EXIT in
// the "threadsafe" death-test style, which starts the test program anew for it. Ends the process with
// 0 when the scenario went as planned, else says what went wrong and ends it with 1; a scenario still
// running at the deadline is ended by SIGALRM.
[[noreturn]] inline void EndFreshChild(const std::function<std::string()>& scenario,
                                       std::chrono::seconds limit = kDeadline) {
  alarm(static_cast<unsigned>(limit.count()));
  const std::string fault = scenario();
  if (!fault.empty()) std::fprintf(stderr, "child: %s\n", fault.c_str());
  std::fflush(nullptr);
  _exit(fault.empty() ? 0 : 1);
}

}  // namespace testwait
