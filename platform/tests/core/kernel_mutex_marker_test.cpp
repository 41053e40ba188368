// How a named mutex that every user may open tells an abandonment: processes that ended holding it and
// ones that released it before they ended, with its marker in a System V segment and without one (an
// IPC namespace whose limit allows no segment), and processes of IPC namespaces apart.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel_test_support.h"
#include "testing/wait/InChild.h"
#include "platform/kernel.h"

using kernel_test::UniqueName;
using kernel_test::WaitUntil;

namespace {

struct NullDacl {
  NullDacl() {
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
  }
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
};

bool WriteText(const char* path, const char* text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
  close(fd);
  return written;
}

// An IPC namespace of the process's own, in which no System V segment can be made.
std::string NoSegments() {
  if (unshare(CLONE_NEWIPC) != 0) return "unshare(CLONE_NEWIPC) failed (the row runs as root)";
  if (!WriteText("/proc/sys/kernel/shmmni", "0")) return "kernel.shmmni could not be set";
  return "";
}

// A child that opens the mutex, takes it, releases it when told to, and ends with _exit.
pid_t Taker(const std::string& name, bool release, int told[2]) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child != 0) return child;
  NullDacl everyone;
  HANDLE mutex = CreateMutexA(&everyone.attributes, FALSE, name.c_str());
  const bool taken = mutex != nullptr && WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
  if (release) ReleaseMutex(mutex);
  _exit(taken && write(told[1], "t", 1) == 1 ? 0 : 1);
}

// One process holds the mutex open throughout; children take it, and end holding it or after a
// release. The holder's next take answers abandoned only after a child that ended holding it.
std::string AbandonmentIsToldExactly() {
  const std::string name = UniqueName("Global\\marker-abandon");
  NullDacl everyone;
  HANDLE mutex = CreateMutexA(&everyone.attributes, FALSE, name.c_str());
  int told[2];
  if (mutex == nullptr || pipe(told) != 0) return "no mutex or no pipe";
  const struct {
    bool release;
    DWORD expected;
  } rows[] = {{false, WAIT_ABANDONED}, {true, WAIT_OBJECT_0}, {false, WAIT_ABANDONED}, {true, WAIT_OBJECT_0}};
  for (const auto& row : rows) {
    pid_t child = Taker(name, row.release, told);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return "a child did not take the mutex";
    char byte = 0;
    if (read(told[0], &byte, 1) != 1) return "no word from the child";
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(mutex);
    if (waited != row.expected)
      return std::string("after a child that ") + (row.release ? "released it" : "ended holding it") +
             ", the wait answered " + std::to_string(waited);
  }
  CloseHandle(mutex);
  return "";
}

}  // namespace

TEST(NamedMutexMarker, AbandonmentIsToldOnlyAfterAHolderEnded) {
  EXPECT_TRUE(testwait::EndsInChild(AbandonmentIsToldExactly)) << "marker in a segment";
  EXPECT_TRUE(testwait::EndsInChild([] {
    const std::string fault = NoSegments();
    return fault.empty() ? AbandonmentIsToldExactly() : fault;
  })) << "no segment can be made";
}

// The marker's segment: named in the file, and none where no segment can be made.
TEST(NamedMutexMarker, TheFileNamesItsSegmentWhereOneCanBeMade) {
  EXPECT_TRUE(testwait::EndsInChild([]() -> std::string {
    const std::string name = UniqueName("Global\\marker-named");
    NullDacl everyone;
    HANDLE mutex = CreateMutexA(&everyone.attributes, FALSE, name.c_str());
    if (mutex == nullptr) return "no mutex";
    const int segment = platform::NamedMutexMarkerSegment(name);
    CloseHandle(mutex);
    return segment >= 0 ? "" : "the file names no segment";
  }));
  EXPECT_TRUE(testwait::EndsInChild([]() -> std::string {
    std::string fault = NoSegments();
    if (!fault.empty()) return fault;
    const std::string name = UniqueName("Global\\marker-none");
    NullDacl everyone;
    HANDLE mutex = CreateMutexA(&everyone.attributes, FALSE, name.c_str());
    if (mutex == nullptr) return "no mutex without segments: " + std::to_string(GetLastError());
    const int segment = platform::NamedMutexMarkerSegment(name);
    CloseHandle(mutex);
    return segment < 0 ? "" : "the file names a segment that could not be made";
  }));
}

// A process of another IPC namespace cannot attach the segment that the file names and makes one of
// its own: the processes of both namespaces still exclude each other.
TEST(NamedMutexMarker, ProcessesOfIpcNamespacesApartExcludeEachOther) {
  const std::string name = UniqueName("Global\\marker-apart");
  NullDacl everyone;
  HANDLE mutex = CreateMutexA(&everyone.attributes, FALSE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  int held[2], release[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  EXPECT_TRUE(testwait::EndsInChild(
      [&]() -> std::string {
        if (unshare(CLONE_NEWIPC) != 0) return "unshare(CLONE_NEWIPC) failed (the row runs as root)";
        NullDacl mine;
        HANDLE own = CreateMutexA(&mine.attributes, FALSE, name.c_str());
        if (own == nullptr || WaitForSingleObject(own, 0) != WAIT_OBJECT_0) return "the child did not take it";
        char byte = 0;
        if (write(held[1], "h", 1) != 1 || read(release[0], &byte, 1) != 1) return "no word from the parent";
        return ReleaseMutex(own) ? "" : "the child's release failed";
      },
      [&] {
        char byte = 0;
        ASSERT_EQ(read(held[0], &byte, 1), 1);
        EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        ASSERT_EQ(write(release[1], "r", 1), 1);
        EXPECT_TRUE(WaitUntil([&] {
          DWORD waited = WaitForSingleObject(mutex, 0);
          if (waited == WAIT_OBJECT_0) ReleaseMutex(mutex);
          return waited == WAIT_OBJECT_0;
        }));
      }));
  CloseHandle(mutex);
}
