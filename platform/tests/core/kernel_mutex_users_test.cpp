// Named objects between users: each case runs in the object_rows helper, in a private /dev/shm, with
// processes of root and of user nobody.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "kernel_test_support.h"

using kernel_test::HolderProcess;

namespace {

// Longest case: four takers and two openers of another user, 1500 rounds each, on a busy machine.
constexpr int kCaseDeadlineMs = 240000;

}  // namespace

TEST(NamedMutexUsers, ObjectsServeEveryUserAndFailRatherThanRunUnlocked) {
  ASSERT_EQ(geteuid(), 0u) << "needs root: a mount namespace, pid namespaces and a second user";
  const struct {
    const char* name;
    const char* what;
  } cases[] = {
      {"root-first", "root makes the object lock, then another user's processes take and open one mutex"},
      {"threads", "four threads in each of three processes take and count under one mutex"},
      {"killed-takers", "takers of one mutex killed one every 8 ms"},
      {"null-dacl", "a null-DACL mutex made and held by root, opened and waited on by another user"},
      {"planted-link", "a link planted at the object lock's name"},
      {"held-record-lock", "a process holds a read lock on the object lock"},
      {"pid-namespace", "a thread of another pid namespace with the holder's thread id"},
      {"wait-all-abandoned", "wait for all with one mutex abandoned and the other busy a while"},
      {"garbage", "another user writes garbage over a block that a process has mapped"},
      {"truncated", "a block cut short under a process that has it mapped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HolderProcess run(c.name, "object_rows");
    ASSERT_EQ(run.first_line(), "started");
    EXPECT_EQ(run.ReadLine(kCaseDeadlineMs), "ok") << c.name;
  }
}
