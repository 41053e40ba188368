// A child process made by each kind of fork: fork (with the fork handlers), _Fork (none run) or a
// raw clone without CLONE_VM (none run, and glibc does not know of the new process). The scenario
// runs in the child, which the parent waits for with a deadline.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "testing/wait/WaitUntil.h"

namespace testwait {

enum class ChildMaker { Fork, UnderscoreFork, Clone };

inline pid_t MakeChild(ChildMaker maker) {
  switch (maker) {
    case ChildMaker::UnderscoreFork:
      return _Fork();
    case ChildMaker::Clone:
      return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0));
    case ChildMaker::Fork:
      break;
  }
  return fork();
}

// Runs the scenario in a child made by `maker`: "" when it went as planned, else what went wrong
// (the child says more on its standard error). A child still running at the deadline is killed.
inline std::string FaultInChildMadeBy(ChildMaker maker, const std::function<std::string()>& scenario) {
  std::fflush(nullptr);
  const pid_t child = MakeChild(maker);
  if (child < 0) return "no child was made";
  if (child == 0) {
    const std::string fault = scenario();
    if (!fault.empty()) std::fprintf(stderr, "child: %s\n", fault.c_str());
    std::fflush(nullptr);
    _exit(fault.empty() ? 0 : 1);
  }
  int status = 0;
  if (!WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; })) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return "a child was still running at the deadline";
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "a child failed (see its output)";
}

}  // namespace testwait
