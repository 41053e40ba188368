// Many processes have one named mutex of one user's open at once: no fixed count of openers below the
// system's own limits refuses one.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "platform/kernel.h"

using kernel_test::UniqueName;

namespace {

constexpr int kOpeners = 1000;

TEST(NamedMutexOpeners, AThousandProcessesOpenOneMutex) {
  const std::string name = UniqueName("openers");
  int told[2], stay[2];
  ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(stay, O_CLOEXEC), 0);
  std::vector<pid_t> openers;
  // Flushed before the forks, so that no child inherits buffered output to print a second time.
  std::fflush(nullptr);
  for (int i = 0; i < kOpeners; ++i) {
    const pid_t child = fork();
    // A failed fork stops the loop, and the count of openers at the end then falls short.
    if (child < 0) break;
    if (child > 0) {
      openers.push_back(child);
      continue;
    }
    close(stay[1]);
    close(told[0]);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    const DWORD waited = mutex ? WaitForSingleObject(mutex, 0) : WAIT_FAILED;
    if (waited == WAIT_OBJECT_0) ReleaseMutex(mutex);
    // A timeout counts as opened too: another child merely holds the mutex at that moment.
    const char answer = waited == WAIT_OBJECT_0 || waited == WAIT_TIMEOUT ? 'y' : 'n';
    if (write(told[1], &answer, 1) != 1) _exit(1);
    char byte;
    // Blocks until the test closes its end of stay, so each child that opened the mutex keeps its
    // handle while the rest are counted.
    while (read(stay[0], &byte, 1) > 0) {
    }
    _exit(mutex && CloseHandle(mutex) ? 0 : 1);
  }
  // With the test's own write end closed, the reads below end once the children are gone, even if
  // one died without answering.
  close(told[1]);
  close(stay[0]);
  int opened = 0, refused = 0;
  char answer;
  for (size_t i = 0; i < openers.size() && read(told[0], &answer, 1) == 1; ++i) (answer == 'y' ? opened : refused)++;
  close(stay[1]);
  close(told[0]);
  for (pid_t opener : openers) waitpid(opener, nullptr, 0);
  EXPECT_EQ(static_cast<int>(openers.size()), kOpeners);
  EXPECT_EQ(opened, kOpeners);
  EXPECT_EQ(refused, 0);
}

}  // namespace
