#include "testing/exithost/ExitHostTest.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace testexit {
namespace {

constexpr int kValgrindError = 97;

struct Outcome {
  int status = 0;
  bool timedOut = false;
  std::string output;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs argv with its output in a temporary file; a run still going at the deadline is killed.
Outcome Run(const std::vector<std::string>& args, std::chrono::seconds limit) {
  char path[] = "/tmp/exithost-XXXXXX";
  int fd = mkstemp(path);
  Outcome outcome;
  pid_t child = fork();
  if (child == 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    // The threads still hold memory when the process ends: leaks are the load-cycle tests' business.
    std::string asan = "detect_leaks=0";
    if (const char* given = getenv("ASAN_OPTIONS")) asan = std::string(given) + ":" + asan;
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fd);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pid_t done = waitpid(child, &outcome.status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &outcome.status, 0);
      outcome.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outcome.output = ReadAll(path);
  unlink(path);
  return outcome;
}

std::string Describe(const Outcome& o) {
  std::string what;
  if (o.timedOut) what = "still running at the deadline";
  else if (WIFSIGNALED(o.status)) what = "killed by signal " + std::to_string(WTERMSIG(o.status));
  else what = "exit status " + std::to_string(WEXITSTATUS(o.status));
  std::string tail = o.output.size() > 6000 ? o.output.substr(o.output.size() - 6000) : o.output;
  return what + "; output:\n" + tail;
}

// A sanitizer report from one thread counts even when another thread's exit ends the process first.
bool Clean(const Outcome& o) {
  const bool reported = o.output.find("ERROR: AddressSanitizer") != std::string::npos ||
                        o.output.find("runtime error:") != std::string::npos;
  return !o.timedOut && WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0 && !reported;
}

}  // namespace

std::string ExiterName(const ::testing::TestParamInfo<Exiter>& info) {
  return info.param == Exiter::kMainThread ? "MainThread" : "WorkerThread";
}

::testing::AssertionResult ExitsCleanly(const std::string& host, const std::string& scenario, Exiter exiter,
                                        int nativeRuns) {
  std::vector<std::string> command = {host, scenario};
  if (exiter == Exiter::kWorkerThread) command.push_back("worker");
  for (int i = 0; i < nativeRuns; ++i) {
    Outcome o = Run(command, std::chrono::seconds(120));
    if (!Clean(o))
      return ::testing::AssertionFailure() << scenario << ", native run " << i + 1 << ": " << Describe(o);
  }
#if TESTEXIT_VALGRIND
  // No libc clean-up after the exit: valgrind runs it once the other threads are gone, and it waits
  // forever for the loader's lock when one of them died holding it (inside dlopen).
  // Fair scheduling, so that every thread gets into the exports.
  std::vector<std::string> valgrind = {"valgrind", "-q", "--error-exitcode=" + std::to_string(kValgrindError),
                                       "--leak-check=no", "--fair-sched=yes", "--run-libc-freeres=no"};
  valgrind.insert(valgrind.end(), command.begin(), command.end());
  Outcome o = Run(valgrind, std::chrono::seconds(400));
  if (!Clean(o)) return ::testing::AssertionFailure() << scenario << ", under valgrind: " << Describe(o);
#endif
  return ::testing::AssertionSuccess();
}

}  // namespace testexit
