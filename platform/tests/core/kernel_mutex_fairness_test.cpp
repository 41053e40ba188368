// Waits on a named mutex that other processes hammer (hold 1 ms, give it back and take it again at
// once): a waiter with a time-out of seconds gets its turn, for both kinds of mutex.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "platform/kernel.h"

using kernel_test::MutexAttributes;
using kernel_test::UniqueName;
using kernel_test::WaitUntil;

namespace {

// With strict turns a waiter would sit behind six holds of about 1 ms each, so a 3000 ms time-out
// leaves ample room for a slow machine and still catches starvation.
constexpr int kHammers = 6;
constexpr int kWaits = 20;
constexpr DWORD kWaitMs = 3000;

// Lives in a shared anonymous mapping, so the parent and the forked children see the same two
// atomics.
struct Shared {
  std::atomic<int> hammering;
  std::atomic<bool> stop;
};

void HoldOneMs() {
  struct timespec pause {0, 1000000};
  nanosleep(&pause, nullptr);
}

// Takes, holds 1 ms, gives back and takes again at once, until told to stop.
pid_t Hammer(const std::string& name, bool nullDacl, Shared* shared) {
  // Empties the stdio buffers so the child doesn't inherit a copy of pending output.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child != 0) return child;
  HANDLE mutex = CreateMutexA(MutexAttributes(nullDacl), FALSE, name.c_str());
  if (mutex == nullptr) _exit(1);
  // Counted only once the handle is open; the parent starts measuring when all six have got here.
  shared->hammering.fetch_add(1);
  // The flag is read between holds, so a child leaves the loop without owning the mutex.
  while (!shared->stop.load()) {
    DWORD waited = WaitForSingleObject(mutex, INFINITE);
    // An abandoned mutex still belongs to the waiter that gets this answer, so it is held and
    // released as usual.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) _exit(2);
    HoldOneMs();
    ReleaseMutex(mutex);
  }
  _exit(0);
}

TEST(NamedMutexFairness, AWaiterGetsItsTurnBesideHammeringProcesses) {
  for (bool nullDacl : {false, true}) {
    SCOPED_TRACE(nullDacl ? "null DACL" : "default attributes");
    const std::string name = UniqueName("fairness");
    HANDLE mutex = CreateMutexA(MutexAttributes(nullDacl), FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    void* map = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    // Has to be set up before the first fork, as the children use the counters at once.
    auto* shared = new (map) Shared{};
    std::vector<pid_t> hammers;
    for (int i = 0; i < kHammers; ++i) hammers.push_back(Hammer(name, nullDacl, shared));
    ASSERT_TRUE(WaitUntil([&] { return shared->hammering.load() == kHammers; }));
    int timeouts = 0;
    std::vector<int64_t> waitedMs;
    for (int i = 0; i < kWaits; ++i) {
      const auto start = std::chrono::steady_clock::now();
      DWORD waited = WaitForSingleObject(mutex, kWaitMs);
      waitedMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                             .count());
      if (waited == WAIT_TIMEOUT) ++timeouts;
      if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        HoldOneMs();
        ReleaseMutex(mutex);
      }
    }
    // Must come before the waitpid calls, which would otherwise wait for children that never end.
    shared->stop.store(true);
    for (pid_t hammer : hammers) {
      int status = 0;
      waitpid(hammer, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CloseHandle(mutex);
    munmap(map, sizeof(Shared));
    // Sorted for the failure message: index 10 of 20 serves as the median and the last entry is
    // the longest wait.
    std::sort(waitedMs.begin(), waitedMs.end());
    EXPECT_EQ(timeouts, 0) << "median wait " << waitedMs[kWaits / 2] << " ms, longest " << waitedMs.back() << " ms";
  }
}

}  // namespace
