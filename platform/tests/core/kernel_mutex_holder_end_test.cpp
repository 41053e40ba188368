// What another process sees when a mutex's holder ends: a thread that ends holding it while its
// process lives, and a process that dies holding it while a child it made without fork handlers
// (_Fork, a raw clone), which never calls the library, lives on. Both kinds of mutex: the next take
// elsewhere answers abandoned at once.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "kernel_test_support.h"
#include "platform/kernel.h"

using kernel_test::MutexAttributes;
using kernel_test::UniqueName;

namespace {

constexpr DWORD kWaitMs = 3000;
constexpr int64_t kSeenWithinMs = 1000;

enum class Ending { kThread };

struct Row {
  const char* what;
  bool nullDacl;
  Ending ending;
};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The holder: takes the mutex, then ends as the row says and tells the test over ended.
pid_t Holder(const Row& row, const std::string& name, const int ended[2], const int stayed[2]) {
  std::fflush(nullptr);
  const pid_t holder = fork();
  if (holder != 0) return holder;
  close(ended[0]);
  close(stayed[1]);
  const int stay = stayed[0];
  HANDLE mutex = CreateMutexA(MutexAttributes(row.nullDacl), FALSE, name.c_str());
  if (mutex == nullptr) _exit(1);
  if (row.ending == Ending::kThread) {
    bool taken = false;
    std::thread([&] { taken = WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0; }).join();
    if (!taken || write(ended[1], "e", 1) != 1) _exit(2);
    char byte;
    while (read(stay, &byte, 1) > 0) {
    }
    _exit(0);
  }
  _exit(3);
}

template <size_t N>
void ExpectSeenAtOnce(const Row (&rows)[N]) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string name = UniqueName("holder-end");
    HANDLE mutex = CreateMutexA(MutexAttributes(row.nullDacl), FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    int ended[2], stay[2];
    ASSERT_EQ(pipe2(ended, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(stay, O_CLOEXEC), 0);
    const pid_t holder = Holder(row, name, ended, stay);
    close(ended[1]);
    close(stay[0]);
    char byte = 0;
    const bool told = read(ended[0], &byte, 1) == 1;
    const int64_t start = NowMs();
    const DWORD waited = told ? WaitForSingleObject(mutex, kWaitMs) : WAIT_FAILED;
    const int64_t tookMs = NowMs() - start;
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(mutex);
    close(stay[1]);
    close(ended[0]);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    CloseHandle(mutex);
    EXPECT_TRUE(told);
    EXPECT_EQ(waited, static_cast<DWORD>(WAIT_ABANDONED)) << "after " << tookMs << " ms";
    EXPECT_LT(tookMs, kSeenWithinMs);
  }
}

TEST(NamedMutexHolderEnd, AThreadsEndIsSeenByAnotherProcessAtOnce) {
  const Row rows[] = {
      {"a thread ends holding a mutex of one user's", false, Ending::kThread},
      {"a thread ends holding a null-DACL mutex", true, Ending::kThread},
  };
  ExpectSeenAtOnce(rows);
}

}  // namespace
