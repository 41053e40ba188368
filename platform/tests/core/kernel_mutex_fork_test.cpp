// Named mutexes in hosts that fork: the helper program forks, its children use what they inherited.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "testing/wait/ChildMaker.h"
#include "testing/wait/InChild.h"
#include "platform/kernel.h"

using kernel_test::ForkedHolder;
using kernel_test::HolderProcess;
using kernel_test::Peer;
using kernel_test::UniqueName;
using kernel_test::WaitUntil;

namespace {

// A private folder for the FIFOs of forked helpers; removed with what is in it.
struct FifoFolder {
  FifoFolder() {
    char pattern[] = "/tmp/kernel-fork-XXXXXX";
    path = mkdtemp(pattern) ? pattern : "";
  }
  ~FifoFolder() {
    if (path.empty()) return;
    if (DIR* folder = opendir(path.c_str())) {
      while (dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.') unlink((path + "/" + entry->d_name).c_str());
      closedir(folder);
    }
    rmdir(path.c_str());
  }
  std::string path;
};

// Removes the shared objects of the names at the end, whatever a killed helper kept open.
struct ObjectNames {
  ~ObjectNames() {
    for (const std::string& name : names) platform::RemoveNamedMutexObject(name);
  }
  std::string Add(const std::string& prefix) {
    names.push_back(UniqueName(prefix));
    return names.back();
  }
  std::vector<std::string> names;
};

struct ChildEnd {
  const char* how;
  void (*apply)(Peer&);
};

// The parent forks a child that creates and closes a mutex without pause; the child ends while it is
// inside the call, and then another process opens the parent's mutex.
void EndChildInsideACall(const ChildEnd& end) {
  FifoFolder folder;
  ObjectNames names;
  const std::string name = names.Add("Global\\suite-fork-end");
  HolderProcess parent(name);
  ASSERT_EQ(parent.first_line(), "ready");
  std::unique_ptr<ForkedHolder> child = parent.Fork(folder.path + "/child");
  ASSERT_TRUE(child);
  ASSERT_EQ(child->first_line(), "ready");
  ASSERT_EQ(child->Ask("churn " + names.Add("Global\\suite-fork-churn")), "churning");
  ASSERT_TRUE(kernel_test::StopInsideObjectLock(*child));
  end.apply(*child);

  HolderProcess other(name);
  ASSERT_EQ(other.first_line(), "ready") << "another process's call waits for the dead child";
  EXPECT_EQ(other.Ask("lock 0"), "locked");
  EXPECT_EQ(parent.Ask("lock 0"), "timeout");
}

// The parent forks two children: one holds the mutex they inherited, the other waits for it. Then
// the parent goes, and this process opens the mutex.
void GoFromUnderForkedUsers(void (*parentGoes)(HolderProcess&)) {
  FifoFolder folder;
  ObjectNames names;
  const std::string name = names.Add("Global\\suite-fork-keep");
  HolderProcess parent(name);
  ASSERT_EQ(parent.first_line(), "ready");
  std::unique_ptr<ForkedHolder> owner = parent.Fork(folder.path + "/owner");
  std::unique_ptr<ForkedHolder> waiter = parent.Fork(folder.path + "/waiter");
  ASSERT_TRUE(owner && waiter);
  ASSERT_EQ(owner->Ask("lock 0"), "locked");
  ASSERT_EQ(waiter->Ask("lock 0"), "timeout");
  ASSERT_TRUE(waiter->Send("lock 4294967295"));
  parentGoes(parent);

  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  int holds = 0;
  auto tryTake = [&] {
    DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ++holds;
    return waited;
  };
  EXPECT_EQ(tryTake(), static_cast<DWORD>(WAIT_TIMEOUT)) << "taken while a child holds it";
  EXPECT_EQ(owner->Ask("release"), "released");
  EXPECT_EQ(waiter->ReadLine(), "locked");
  EXPECT_EQ(tryTake(), static_cast<DWORD>(WAIT_TIMEOUT)) << "taken while a child holds it";
  EXPECT_EQ(waiter->Ask("release"), "released");
  EXPECT_EQ(tryTake(), static_cast<DWORD>(WAIT_OBJECT_0));
  while (holds-- > 0) ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace

// A forked child that ends inside a named-object call leaves no lock behind, although the parent that
// forked it makes no call meanwhile.
TEST(NamedMutexFork, ChildThatEndsInsideANamedObjectCallBlocksNoOtherProcess) {
  const ChildEnd ends[] = {
      {"killed", [](Peer& child) { child.Signal(SIGKILL); }},
      {"_exit on the calling thread", [](Peer& child) {
         child.Signal(SIGUSR1);  // pending until it runs again, before its next instruction
         child.Signal(SIGCONT);
       }},
  };
  for (const ChildEnd& end : ends) {
    SCOPED_TRACE(end.how);
    EndChildInsideACall(end);
  }
}

// Forked children that hold and wait for a mutex they inherited keep it, with its owner and waiter,
// once the parent has closed it or ended: another process opens that mutex, not a new one.
TEST(NamedMutexFork, ChildrenKeepAnInheritedMutexOnceTheParentHasGone) {
  const struct {
    const char* how;
    void (*apply)(HolderProcess&);
  } goes[] = {
      {"the parent closes its handle", [](HolderProcess& parent) { EXPECT_EQ(parent.Ask("close"), "closed"); }},
      {"the parent is killed", [](HolderProcess& parent) { parent.Kill(); }},
  };
  for (const auto& go : goes) {
    SCOPED_TRACE(go.how);
    GoFromUnderForkedUsers(go.apply);
  }
}

// A fork while another thread is inside a named-object call (here waiting for a process that holds
// the lock of that object's name, as one that removes it does) gives a child whose own calls work.
TEST(NamedMutexFork, ChildForkedWhileAThreadIsInsideANamedObjectCallMakesCallsOfItsOwn) {
  FifoFolder folder;
  ObjectNames names;
  HolderProcess parent(names.Add("Global\\suite-fork-during"));
  ASSERT_EQ(parent.first_line(), "ready");
  const std::string name = names.Add("Global\\suite-fork-thread");
  const std::string object = platform::NamedMutexObjectPath(name);
  int held = open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  ASSERT_EQ(parent.Ask("open-in-thread " + name), "started");
  ASSERT_TRUE(WaitUntil([&] { return kernel_test::OtherThreadSleeps(parent.pid()); }));
  const std::string path = folder.path + "/child";
  ASSERT_TRUE(parent.StartFork(path));
  // The fork is made at once, or waits for the thread's call to end; the lock goes after either.
  ASSERT_TRUE(WaitUntil([&] {
    return kernel_test::HasChildProcess(parent.pid()) || kernel_test::MainThreadWaitsIn(parent.pid(), SYS_futex);
  }));
  close(held);

  std::unique_ptr<ForkedHolder> child = parent.FinishFork(path);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->first_line(), "ready");
  ASSERT_EQ(child->Ask("open " + names.Add("Global\\suite-fork-after")), "opened");
  EXPECT_EQ(child->Ask("lock 0"), "locked");
}

// A process or thread that gets the ids of a mutex's dead owner owns nothing: its release fails and
// its wait learns that the mutex was abandoned.
TEST(NamedMutexOwner, ProcessOrThreadWithTheIdsOfADeadOwnerOwnsNothing) {
  ObjectNames names;
  HolderProcess run(names.Add("Global\\suite-reused-owner"), "reused_owner");
  // The ids are made to come back in a pid namespace of the helper's own.
  ASSERT_EQ(run.first_line(), "ready");
  for (const char* owner : {"process", "thread"})
    EXPECT_EQ(run.ReadLine(), std::string(owner) + " not-owner abandoned");
  EXPECT_EQ(run.ReadLine(), "eof");
}

// A child made without fork handlers, in a pid namespace of its own and with its parent's pid (both
// are process 1), takes the mutex with descriptions of its own: it waits while the parent holds it.
std::string ChildWithTheParentsPidWaits(LPSECURITY_ATTRIBUTES attributes) {
  if (unshare(CLONE_NEWPID) != 0) return "unshare(CLONE_NEWPID) failed (the row runs as root)";
  return testwait::FaultInChildMadeBy(testwait::ChildMaker::Fork, [&]() -> std::string {
    HANDLE mutex = CreateMutexA(attributes, FALSE, UniqueName("same-pid").c_str());
    int taken[2];
    if (mutex == nullptr || pipe(taken) != 0) return "no mutex or no pipe";
    if (unshare(CLONE_NEWPID) != 0) return "unshare(CLONE_NEWPID) failed";
    std::fflush(nullptr);
    const pid_t child = testwait::MakeChild(testwait::ChildMaker::UnderscoreFork);
    if (child == 0) {
      char byte = 0;
      const bool told = read(taken[0], &byte, 1) == 1;
      const DWORD answer = WaitForSingleObject(mutex, 0);
      _exit(told && getpid() == 1 && answer == WAIT_TIMEOUT ? 0 : 1);
    }
    if (child < 0 || getpid() != 1) return "no child, or the parent is not process 1";
    const DWORD took = WaitForSingleObject(mutex, 0);
    const bool told = write(taken[1], "t", 1) == 1;
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) kill(child, SIGKILL);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    if (took != WAIT_OBJECT_0 || !told || !ended) return "the parent did not take and tell";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child took the mutex its parent holds";
    return "";
  });
}

TEST(NamedMutexFork, ChildWithItsParentsPidMadeWithoutForkHandlersWaitsForTheParent) {
  SECURITY_DESCRIPTOR nullDacl;
  ASSERT_TRUE(InitializeSecurityDescriptor(&nullDacl, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&nullDacl, TRUE, nullptr, FALSE));
  SECURITY_ATTRIBUTES withNullDacl{sizeof(SECURITY_ATTRIBUTES), &nullDacl, FALSE};
  const struct {
    const char* kind;
    LPSECURITY_ATTRIBUTES attributes;
  } kinds[] = {{"default attributes", nullptr}, {"null DACL", &withNullDacl}};
  for (const auto& kind : kinds)
    EXPECT_TRUE(testwait::EndsInChild([&] { return ChildWithTheParentsPidWaits(kind.attributes); })) << kind.kind;
}
