// Named objects between users: each case runs in the object_rows helper, in a private /dev/shm and
// /run/lock, with processes of root and of user nobody.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "kernel_test_support.h"

using kernel_test::HolderProcess;

namespace {

// Longest case: four takers and two openers of another user, 1500 rounds each, on a busy machine.
constexpr int kCaseDeadlineMs = 240000;

struct Case {
  const char* name;
  const char* what;
};

// Runs each case in the object_rows helper: each must answer "ok".
template <size_t N>
void ExpectCasesPass(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HolderProcess run(c.name, "object_rows");
    ASSERT_EQ(run.first_line(), "started");
    EXPECT_EQ(run.ReadLine(kCaseDeadlineMs), "ok") << c.name;
  }
}

}  // namespace

TEST(NamedMutexUsers, ObjectsServeEveryUserAndFailRatherThanRunUnlocked) {
  ASSERT_EQ(geteuid(), 0u) << "needs root: a mount namespace, pid namespaces and a second user";
  const Case cases[] = {
      {"root-first", "root makes a mutex, then another user's processes take and open one mutex"},
      {"threads", "four threads in each of three processes take and count under one mutex"},
      {"killed-takers", "takers of one mutex killed one every 8 ms"},
      {"null-dacl", "a null-DACL mutex made and held by root, opened and waited on by another user"},
      {"planted-link", "a link planted at an object's name"},
      {"held-name-lock", "a process holds the lock of an object's name"},
      {"pid-namespace", "a thread of another pid namespace with the holder's thread id"},
      {"wait-all-abandoned", "wait for all with one mutex abandoned and the other busy a while"},
      {"garbage", "another user writes garbage over a null-DACL mutex's file that a process has open"},
      {"truncated", "a null-DACL mutex's file cut short under a process that has it open"},
      {"stranger-locks", "another user locks every file it may open in the object folders while root uses its own mutexes"},
      {"stranger-appends", "another user appends to every file it may write in the object folders"},
      {"stray-owner", "another user marks a free null-DACL mutex held"},
      {"cut-while-waited", "a file cut to nothing while one process holds it and another waits without end"},
      {"written-under-holder", "another user writes robust-list links, ones or zeros into a mutex root holds"},
      {"squatter", "another user makes the name first and clears what it can write under root's holder"},
      {"removed-under-holder", "another user's files removed from /dev/shm as RemoveIPC does under its holder"},
      {"folder-full", "a create while the object folders are full"},
      {"sigbus-blocked", "a thread with SIGBUS blocked waits on a mutex whose file another user cuts"},
      {"host-handlers", "a host's chaining SIGBUS handler installed after an open, a one-shot one before"},
  };
  ExpectCasesPass(cases);
}

// Another user's plants at an object's name: no call waits on them beyond its bound, nothing they name
// is attached.
TEST(NamedMutexUsers, PlantsOfAnotherUserNeitherBlockNorGetAttached) {
  ASSERT_EQ(geteuid(), 0u) << "needs root: a mount namespace and a second user";
  const Case cases[] = {
      {"fifo-at-close", "another user replaces its object's file by a FIFO under root's open handle"},
      {"lease-at-open", "another user plants a file at the name and keeps a read lease on it"},
      {"foreign-segment", "another user names another root program's segment in root's object's file"},
      {"byte-locks", "another user locks bytes of root's null-DACL mutexes' files"},
      {"removed-by-owner", "another user removes its null-DACL mutex's file under root's holder"},
      {"replaced-by-owner", "another user replaces its null-DACL mutex's file by a copy under root's holder"},
      {"left-children", "a holder of a mutex of either kind dies beside its _Fork child and its raw clone"},
  };
  ExpectCasesPass(cases);
}

// Another user's links and files at the names of the shared lock file and of objects: no process
// drops a record lock through them, and no name gets a second holder.
TEST(NamedMutexUsers, LinksAndFilesOfAnotherUserNeitherDropLocksNorSplitAName) {
  ASSERT_EQ(geteuid(), 0u) << "needs root: a mount namespace and other users";
  const Case cases[] = {
      {"table-linked", "a hard link of the lock file at a mutex's name, opened by a holder of another null-DACL mutex"},
      {"default-name-planted", "another user's null-DACL mutex at a default mutex's name, removed under root's creates"},
      {"group-member-writes", "a member of the creator's group writes a default mutex's file"},
      {"object-linked-as-table", "the lock file missing, another user links an object's file at its name"},
      {"object-linked-elsewhere", "another user links an object's file at another name while root holds it open"},
  };
  ExpectCasesPass(cases);
}

// Processes of sibling pid namespaces (thread id 1 each) and one of the parent's share one mutex of
// each kind for 15 seconds.
TEST(NamedMutexSiblingNamespaces, ExclusionHoldsBetweenEqualThreadIds) {
  ASSERT_EQ(geteuid(), 0u) << "needs root: a mount namespace and pid namespaces";
  HolderProcess run("sibling-pid-namespaces", "object_rows");
  ASSERT_EQ(run.first_line(), "started");
  EXPECT_EQ(run.ReadLine(kCaseDeadlineMs), "ok");
}
