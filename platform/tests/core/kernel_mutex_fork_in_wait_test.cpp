// Forks while a thread of the process waits, with a time-out, for a null-DACL mutex that another
// process gives back and takes again: each child starts and uses the mutex at once, and the parent's
// waits go on.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "platform/kernel.h"
#include "testing/child/QuietThreads.h"
#include "testing/wait/WaitUntil.h"

using kernel_test::MutexAttributes;
using kernel_test::UniqueName;

namespace {

constexpr int kForks = 1000;
constexpr int kWaiters = 4;

size_t ThreadCount() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

// Takes the mutex, says so, then gives it back and takes it again every millisecond until the test
// closes its end of `stay`.
pid_t Holder(const std::string& name, const int taken[2], const int stay[2]) {
  std::fflush(nullptr);
  const pid_t holder = fork();
  if (holder != 0) return holder;
  close(taken[0]);
  close(stay[1]);
  HANDLE mutex = CreateMutexA(MutexAttributes(true), FALSE, name.c_str());
  if (mutex == nullptr || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) _exit(1);
  if (write(taken[1], "t", 1) != 1) _exit(2);
  fcntl(stay[0], F_SETFL, O_NONBLOCK);
  char byte;
  while (read(stay[0], &byte, 1) != 0) {
    usleep(1000);
    ReleaseMutex(mutex);
    if (WaitForSingleObject(mutex, 5000) != WAIT_OBJECT_0) _exit(3);
  }
  ReleaseMutex(mutex);
  _exit(0);
}

TEST(NamedMutexForkInWait, ChildrenForkedDuringTimedWaitsStartAndTheWaitsGoOn) {
  const std::string name = UniqueName("fork-in-wait");
  HANDLE mutex = CreateMutexA(MutexAttributes(true), FALSE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  int taken[2], stay[2];
  ASSERT_EQ(pipe2(taken, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(stay, O_CLOEXEC), 0);
  const pid_t holder = Holder(name, taken, stay);
  close(taken[1]);
  close(stay[0]);
  char byte = 0;
  ASSERT_EQ(read(taken[0], &byte, 1), 1) << "the holder did not take the mutex";

  const size_t before = ThreadCount();
  std::atomic<bool> done{false};
  std::atomic<int> failed{0};  // the last failed wait's answer
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.emplace_back([&] {
      while (!done) {
        const DWORD result = WaitForSingleObject(mutex, 10000);
        if (result == WAIT_OBJECT_0) ReleaseMutex(mutex);
        else failed = static_cast<int>(result);
      }
    });
  // The waiters and the thread that waits in the kernel for them.
  EXPECT_TRUE(testwait::WaitUntil([&] { return ThreadCount() >= before + kWaiters + 1; })) << "no wait began";

  for (int round = 0; round < kForks && !HasFailure(); ++round) {
    std::fflush(nullptr);
    // In the sanitizer build a fork waits until the other threads wait (testing/child/QuietThreads.h).
    if (testchild::kAllocatorForksUnsafely && !testchild::WaitForOtherThreadsToWait(std::chrono::seconds(30))) {
      ADD_FAILURE() << "the other threads never waited";
      break;
    }
    const pid_t child = fork();
    if (child == 0) {
      const DWORD result = WaitForSingleObject(mutex, 0);
      if (result == WAIT_OBJECT_0) ReleaseMutex(mutex);
      _exit(result == WAIT_TIMEOUT || result == WAIT_OBJECT_0 ? 0 : 1);
    }
    int status = -1;
    const bool ended = testwait::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    EXPECT_TRUE(ended) << "child " << round << " hung";
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  done = true;
  close(stay[1]);
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(failed.load(), 0);
  waitpid(holder, nullptr, 0);
  close(taken[0]);
  CloseHandle(mutex);
}

}  // namespace
