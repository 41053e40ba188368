/*
 * Checks that setting a console colour sends an escape sequence to a terminal and nothing to a
 * pipe. Each colour call runs in a forked child, so the test keeps its own standard output. The
 * child's exit code carries the answer back, and its bytes are read at the other end.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/lasterror.h"

namespace {

// Runs SetConsoleTextAttribute in a child whose standard output is fd; the child's answer and what
// reached reader.
std::string ColourThrough(int fd, int reader, WORD attributes, int* answer) {
  pid_t child = fork();
  if (child == 0) {
    ::dup2(fd, STDOUT_FILENO);
    _exit(SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), attributes) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  *answer = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::fcntl(reader, F_SETFL, O_NONBLOCK);
  char buffer[64];
  // The parent still holds the writing end, so a blocking read would hang after a silent child;
  // non-blocking, it fails and yields an empty string.
  ssize_t n = ::read(reader, buffer, sizeof(buffer));
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(Console, ColoursReachOnlyATerminal) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  struct Row {
    WORD attributes;
    const char* sequence;
  };
  // Attributes hold blue 1, green 2, red 4 and bright 8; sequences add red 1, green 2, blue 4 to
  // 30, or to 90 when bright. So 0x0E = 8+4+2 gives 90+1+2 = 93.
  for (const Row& row : {Row{0x0C, "\x1b[91m"}, Row{0x0E, "\x1b[93m"}, Row{0x0A, "\x1b[92m"}, Row{0x0F, "\x1b[97m"},
                         Row{0x01, "\x1b[34m"}}) {
    int answer = 0;
    EXPECT_EQ(ColourThrough(terminal, master, row.attributes, &answer), row.sequence);
    EXPECT_EQ(answer, 1);
  }
  ::close(terminal);
  ::close(master);

  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  // Starts at 1, so the 0 expected below must come from the child.
  int answer = 1;
  EXPECT_EQ(ColourThrough(pipe[1], pipe[0], 0x0C, &answer), "");
  EXPECT_EQ(answer, 0);
  ::close(pipe[0]);
  ::close(pipe[1]);
}

TEST(Console, StandardHandles) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  EXPECT_NE(out, nullptr);
  EXPECT_NE(out, GetStdHandle(STD_ERROR_HANDLE));
  EXPECT_EQ(GetStdHandle(5), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetConsoleTextAttribute(nullptr, 0x0F));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
