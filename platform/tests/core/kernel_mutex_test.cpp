/*
 * Checks mutex calls from three sides: the test's own thread, short-lived threads of the same
 * process, and a helper process that answers text commands such as "lock 0". The helper opens the
 * same name as the test, so its answers and the results of the waits here must agree on who owns
 * the mutex. An owner's own wait would simply re-enter, so whether the mutex is free is asked from
 * another thread or process. Other tests look at the shared object behind a name: its mode, its
 * lifetime, its namespace and how names map to it. Most tests make names with UniqueName, which
 * keeps runs from meeting on one object.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "platform/kernel.h"

using kernel_test::HolderProcess;
using kernel_test::UniqueName;

namespace {

// Owns the handle and removes the shared object afterwards, even when a killed helper kept it open.
struct NamedMutex {
  explicit NamedMutex(const std::string& n, BOOL owner = FALSE) : name(n) {
    handle = CreateMutexA(nullptr, owner, name.c_str());
    error = GetLastError();
  }
  // A failed create leaves handle null: the close is skipped, but the object is still removed.
  ~NamedMutex() {
    if (handle) CloseHandle(handle);
    platform::RemoveNamedMutexObject(name);
  }
  std::string name;
  HANDLE handle;
  DWORD error;
};

// Runs the wait on a new thread and joins it, so the result is complete on return. By default the
// thread gives back what it took and leaves the mutex free; with release false it ends as the
// owner, which abandons the mutex.
DWORD WaitFromOtherThread(HANDLE handle, DWORD ms, bool release = true) {
  DWORD result = WAIT_FAILED;
  std::thread([&] {
    result = WaitForSingleObject(handle, ms);
    // The release has to happen on this thread, because ownership belongs to the thread that
    // waited.
    if (release && (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)) ReleaseMutex(handle);
  }).join();
  return result;
}

}  // namespace

TEST(NamedMutex, HeldByOneProcessBlocksAnother) {
  NamedMutex mutex(UniqueName("Global\\suite-mutex"));
  ASSERT_NE(mutex.handle, nullptr);
  HolderProcess holder(mutex.name);
  ASSERT_EQ(holder.first_line(), "ready");

  ASSERT_EQ(holder.Ask("lock 0"), "locked");
  EXPECT_EQ(WaitForSingleObject(mutex.handle, 0), WAIT_TIMEOUT);
  ASSERT_EQ(holder.Ask("release"), "released");
  ASSERT_EQ(WaitForSingleObject(mutex.handle, INFINITE), WAIT_OBJECT_0);

  // The roles are now swapped: this thread owns the mutex, so the helper can neither take nor
  // release it until the release below.
  EXPECT_EQ(holder.Ask("lock 0"), "timeout");
  EXPECT_EQ(holder.Ask("release"), "not-owner");
  ASSERT_TRUE(ReleaseMutex(mutex.handle));
  EXPECT_EQ(holder.Ask("lock 0"), "locked");
  EXPECT_EQ(holder.Ask("release"), "released");
}

TEST(NamedMutex, KilledHolderLetsTheWaiterInAbandoned) {
  NamedMutex mutex(UniqueName("Global\\suite-abandon"));
  HolderProcess holder(mutex.name);
  ASSERT_EQ(holder.Ask("lock 0"), "locked");
  ASSERT_EQ(holder.Ask("lock 0"), "locked");  // two holds die with the process
  DWORD waited = WAIT_FAILED;
  // The waiter may begin its wait before or after the kill; both orders must end in the same
  // answer.
  std::thread waiter([&] { waited = WaitForSingleObject(mutex.handle, INFINITE); });
  holder.Kill();
  // The join makes waited readable, and it also ends a thread that has not released the mutex.
  waiter.join();
  EXPECT_EQ(waited, WAIT_ABANDONED);
  // The waiting thread ended while owning it: abandoned once more, now by a thread.
  EXPECT_EQ(WaitForSingleObject(mutex.handle, INFINITE), WAIT_ABANDONED);
  // The abandoned wait gives ownership, and one release frees the mutex again.
  EXPECT_TRUE(ReleaseMutex(mutex.handle));
  // Fails because the takeover counts as a single hold; the two holds of the dead helper are not
  // inherited.
  EXPECT_FALSE(ReleaseMutex(mutex.handle));
  // A plain success rather than abandoned: the abandonment was told once and the release cleared
  // it.
  EXPECT_EQ(WaitFromOtherThread(mutex.handle, 0), WAIT_OBJECT_0);
}

TEST(NamedMutex, HolderThatExitsWithoutReleaseAbandonsIt) {
  NamedMutex mutex(UniqueName("Global\\suite-exit"));
  HolderProcess holder(mutex.name);
  ASSERT_EQ(holder.Ask("lock 0"), "locked");
  holder.Ask("exit");
  holder.Kill();  // reaps it
  EXPECT_EQ(WaitForSingleObject(mutex.handle, INFINITE), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex.handle));
}

TEST(NamedMutex, OwnerReentersAndReleasesAsOften) {
  NamedMutex mutex(UniqueName("Global\\suite-recursive"));
  // Three waits by one thread make three holds. Releases one and two leave two holds and then one,
  // so other threads still time out; the third release frees the mutex, and a fourth has nothing
  // to give back.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitForSingleObject(mutex.handle, INFINITE), WAIT_OBJECT_0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(ReleaseMutex(mutex.handle));
    EXPECT_EQ(WaitFromOtherThread(mutex.handle, 0), WAIT_TIMEOUT) << "after release " << i + 1;
  }
  ASSERT_TRUE(ReleaseMutex(mutex.handle));
  EXPECT_EQ(WaitFromOtherThread(mutex.handle, 0), WAIT_OBJECT_0);
  // Cleared first, so that the error checked below can only come from the failed release.
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex.handle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

TEST(NamedMutex, OnlyTheOwningThreadReleases) {
  NamedMutex mutex(UniqueName("Global\\suite-owner"));
  ASSERT_EQ(WaitForSingleObject(mutex.handle, 0), WAIT_OBJECT_0);
  // Both start with the opposite of what is expected, so the checks pass only if the thread has
  // set them.
  BOOL released = TRUE;
  DWORD error = 0;
  std::thread([&] {
    released = ReleaseMutex(mutex.handle);
    // The last error is kept per thread, so it is read on the thread whose call failed.
    error = GetLastError();
  }).join();
  EXPECT_FALSE(released);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));
  // The refused release must not have touched the hold of this thread.
  EXPECT_TRUE(ReleaseMutex(mutex.handle));
}

TEST(NamedMutex, TimedWaitTimesOutOnVirtualTime) {
  NamedMutex mutex(UniqueName("Global\\suite-timeout"));
  HolderProcess holder(mutex.name);
  ASSERT_EQ(holder.Ask("lock 0"), "locked");
  // Put in place once the helper holds the mutex, and kept to the end of the test, so it also
  // covers the second wait of 30000 ms.
  platform::ScopedVirtualClock clock;
  DWORD before = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(mutex.handle, 30000), WAIT_TIMEOUT);
  // The unsigned difference stays right even if the tick count wraps between the two reads.
  EXPECT_GE(GetTickCount() - before, 30000u);
  // The helper times out as well while the test holds it.
  ASSERT_EQ(holder.Ask("release"), "released");
  ASSERT_EQ(WaitForSingleObject(mutex.handle, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(holder.Ask("lock 50"), "timeout");
  ReleaseMutex(mutex.handle);
}

// A null DACL opens the shared object to every user, whatever the umask; other attributes keep it to
// the creator's user alone.
TEST(NamedMutex, SharedObjectModeFollowsTheDacl) {
  // The two descriptors differ in one step: nullDacl gets a DACL that is present but null, while
  // noDacl is only initialised and has none. The second must be treated like default attributes.
  SECURITY_DESCRIPTOR nullDacl, noDacl;
  ASSERT_TRUE(InitializeSecurityDescriptor(&nullDacl, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&nullDacl, TRUE, nullptr, FALSE));
  ASSERT_TRUE(InitializeSecurityDescriptor(&noDacl, SECURITY_DESCRIPTOR_REVISION));
  SECURITY_ATTRIBUTES withNullDacl{sizeof(SECURITY_ATTRIBUTES), &nullDacl, FALSE};
  SECURITY_ATTRIBUTES withoutDacl{sizeof(SECURITY_ATTRIBUTES), &noDacl, FALSE};
  const struct {
    const char* what;
    SECURITY_ATTRIBUTES* attributes;
    mode_t umask;
    mode_t mode;
  } cases[] = {
      {"null DACL", &withNullDacl, 0, 0666},     {"null DACL, umask 077", &withNullDacl, 077, 0666},
      {"no DACL", &withoutDacl, 0, 0600},        {"default attributes", nullptr, 0, 0600},
      {"default attributes, umask 077", nullptr, 077, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = UniqueName("Global\\suite-mode");
    // The umask belongs to the whole process, so it is changed for the create alone and restored
    // before a check can leave the test. A file made with 0666 under umask 077 would end as 0600,
    // so that null DACL row passes only if the mode does not depend on the umask.
    mode_t old = umask(c.umask);
    HANDLE handle = CreateMutexA(c.attributes, FALSE, name.c_str());
    umask(old);
    ASSERT_NE(handle, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(platform::NamedMutexObjectPath(name).c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    CloseHandle(handle);
  }
}

// The last close removes the shared object, also while a thread of the closing process owns the mutex.
TEST(NamedMutex, LastCloseRemovesTheSharedObject) {
  for (bool owned : {false, true}) {
    SCOPED_TRACE(owned ? "owned" : "free");
    std::string name = UniqueName("Global\\suite-last-close");
    std::string object = platform::NamedMutexObjectPath(name);
    HANDLE first = CreateMutexA(nullptr, FALSE, name.c_str());
    HANDLE second = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    if (owned) {
      // No release follows, so in this round both closes happen while this thread is the owner.
      ASSERT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    }
    struct stat st {};
    ASSERT_TRUE(CloseHandle(first));
    EXPECT_EQ(stat(object.c_str(), &st), 0) << "one handle is still open";
    ASSERT_TRUE(CloseHandle(second));
    EXPECT_NE(stat(object.c_str(), &st), 0);
    platform::RemoveNamedMutexObject(name);
  }
}

// Runs that set different object namespaces never share a named mutex; no namespace is a third one.
TEST(NamedMutex, ObjectNamespacesKeepEqualNamesApart) {
  const std::string name = UniqueName("Global\\suite-scope");
  const char* outer = std::getenv("TOKENSUITE_OBJECT_NAMESPACE");
  // A copy, because setenv may invalidate the text that getenv returned. From then on outer only
  // tells whether the variable was set, which keeps unset apart from empty.
  const std::string kept = outer ? outer : "";
  // The first three rows each create a mutex; the last two repeat "run-a" and no namespace and
  // must find the mutexes made before. Five creates thus give three distinct object names.
  struct Case {
    const char* scope;
    DWORD error;
  } cases[] = {{"run-a", ERROR_SUCCESS}, {"run-b", ERROR_SUCCESS}, {nullptr, ERROR_SUCCESS},
               {"run-a", ERROR_ALREADY_EXISTS}, {nullptr, ERROR_ALREADY_EXISTS}};
  // The handles stay open until the end, since closing the last one would remove the object that a
  // repeated row has to find.
  std::vector<HANDLE> handles;
  std::set<std::string> objects;
  for (const Case& c : cases) {
    if (c.scope) setenv("TOKENSUITE_OBJECT_NAMESPACE", c.scope, 1);
    else unsetenv("TOKENSUITE_OBJECT_NAMESPACE");
    handles.push_back(CreateMutexA(nullptr, FALSE, name.c_str()));
    EXPECT_EQ(GetLastError(), c.error) << (c.scope ? c.scope : "no namespace");
    ASSERT_NE(handles.back(), nullptr);
    // Asked while the row's namespace is still set, because the object name depends on it.
    objects.insert(platform::NamedMutexObjectName(name));
  }
  if (outer) setenv("TOKENSUITE_OBJECT_NAMESPACE", kept.c_str(), 1);
  else unsetenv("TOKENSUITE_OBJECT_NAMESPACE");
  EXPECT_EQ(objects.size(), 3u);
  for (HANDLE handle : handles) CloseHandle(handle);
}

TEST(NamedMutex, CreateOfAnExistingMutexReportsAlreadyExists) {
  std::string name = UniqueName("Global\\suite-exists");
  // A leftover error that a successful create must overwrite with ERROR_SUCCESS.
  SetLastError(12345);
  HANDLE first = CreateMutexA(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = CreateMutexA(nullptr, TRUE, name.c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_NE(second, nullptr);
  // bInitialOwner is ignored for an existing mutex: another thread can take it.
  EXPECT_EQ(WaitFromOtherThread(second, 0), WAIT_OBJECT_0);

  HolderProcess holder(name);
  EXPECT_EQ(holder.first_line(), "ready");
  HANDLE opened = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
  EXPECT_NE(opened, nullptr);
  CloseHandle(opened);
  CloseHandle(second);
  CloseHandle(first);
  // The helper has a handle of its own, so the mutex is gone only after the helper has ended as
  // well.
  holder.Ask("exit");
  holder.Kill();

  // Once every handle is closed the mutex is gone.
  SetLastError(0);
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Creates the name anew through the wide call. This time TRUE takes effect, as the mutex is new,
  // and the release below succeeds without a wait.
  HANDLE again = CreateMutexW(nullptr, TRUE, std::u16string(name.begin(), name.end()).c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(ReleaseMutex(again));
  CloseHandle(again);
}

TEST(NamedMutex, InitialOwnerHoldsANewMutex) {
  NamedMutex mutex(UniqueName("Global\\suite-initial"), TRUE);
  ASSERT_NE(mutex.handle, nullptr);
  HolderProcess holder(mutex.name);
  // Times out although this thread never waited: the create itself gave it the one hold that the
  // next release gives back.
  EXPECT_EQ(holder.Ask("lock 0"), "timeout");
  EXPECT_TRUE(ReleaseMutex(mutex.handle));
  EXPECT_EQ(holder.Ask("lock 0"), "locked");
}

TEST(NamedMutex, NamesStayDistinctAfterEscaping) {
  std::string base = UniqueName("Global\\suite-names");
  // Fills the name up to 256 bytes: a base of 30 bytes gets the dash and 225 times 'x', and 30 + 1
  // + 225 = 256.
  std::string longName = base + "-" + std::string(256 - base.size() - 1, 'x');
  ASSERT_EQ(longName.size(), 256u);
  std::string longOther = longName;
  // Differs from longName in the last byte alone, so shortening both by cutting off the end would
  // make them collide.
  longOther.back() = 'y';
  std::string longBytes = base;
  while (longBytes.size() < 256) longBytes += "\xD6\xD0";  // GBK text
  // The loop adds two bytes at a time, so a base of odd length overshoots: 31 + 2 * 113 = 257, cut
  // back here to 256.
  longBytes.resize(256);
  // Names picked to collide if escaping were careless: a backslash is 5C in hex, a space 20 and
  // 'A' 41, so some names spell out what an escape of another could look like. Others differ only
  // in case or in how one accented letter is encoded.
  const std::vector<std::string> names = {
      base + "\\a\\b",     base + "_5Ca_5Cb", base + "/a/b",   base + " a b", base + "_20a_20b",
      base + "A",          base + "a",        base + "\xC3\xA9", base + "\xE9", base + "%41",
      longName,            longOther,         longBytes,
  };
  std::vector<HANDLE> handles;
  std::set<std::string> objects;
  for (const auto& name : names) {
    handles.push_back(CreateMutexA(nullptr, FALSE, name.c_str()));
    ASSERT_NE(handles.back(), nullptr) << name << " error " << GetLastError();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << name;
    std::string object = platform::NamedMutexObjectName(name);
    // The limit holds for the 256-byte names too, although escaping can lengthen a name.
    EXPECT_LE(object.size(), 256u);
    objects.insert(object);
  }
  EXPECT_EQ(objects.size(), names.size());
  // Holding one of them leaves every other one free.
  for (size_t i = 0; i < names.size(); ++i) {
    // Each round holds one mutex and probes all of them from another thread, where only the held
    // one may time out.
    ASSERT_EQ(WaitForSingleObject(handles[i], 0), WAIT_OBJECT_0);
    for (size_t j = 0; j < names.size(); ++j)
      EXPECT_EQ(WaitFromOtherThread(handles[j], 0), i == j ? WAIT_TIMEOUT : WAIT_OBJECT_0) << i << " " << j;
    ReleaseMutex(handles[i]);
  }
  // A long name with non-ASCII bytes works across processes.
  {
    HolderProcess holder(longBytes);
    ASSERT_EQ(holder.Ask("lock 0"), "locked");
    // Index 12 is longBytes, the last of the names.
    EXPECT_EQ(WaitForSingleObject(handles[12], 0), WAIT_TIMEOUT);
    EXPECT_EQ(holder.Ask("release"), "released");
    EXPECT_EQ(WaitForSingleObject(handles[12], 0), WAIT_OBJECT_0);
    ReleaseMutex(handles[12]);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    CloseHandle(handles[i]);
    platform::RemoveNamedMutexObject(names[i]);
  }
}

TEST(NamedMutex, OverlongNameIsRefused) {
  std::string name(2000, 'n');
  // Cleared so that the error below must have been set by the refused create.
  SetLastError(0);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST(UnnamedMutex, ThreadThatEndsWhileOwningAbandonsIt) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  // With release false the thread ends as the owner, and the next wait has to report that.
  EXPECT_EQ(WaitFromOtherThread(mutex, 0, false), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(ProcessIds, ChildOfForkSeesItsOwnIdsAndOwnsNothing) {
  NamedMutex mutex(UniqueName("Global\\suite-mutex"));
  ASSERT_NE(mutex.handle, nullptr);
  ASSERT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  // Taken before the fork, so the child starts with a copy of the memory of a process that owns
  // the mutex.
  ASSERT_EQ(WaitForSingleObject(mutex.handle, INFINITE), WAIT_OBJECT_0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each failed check sets a bit of its own in the exit status: 12, for instance, is 4 + 8,
    // meaning that the child could both release and take the mutex.
    int failures = 0;
    failures |= GetCurrentProcessId() != static_cast<DWORD>(getpid()) ? 1 : 0;
    // The kernel is asked directly, so an id remembered from before the fork would show.
    failures |= GetCurrentThreadId() != static_cast<DWORD>(syscall(SYS_gettid)) ? 2 : 0;
    failures |= ReleaseMutex(mutex.handle) ? 4 : 0;
    failures |= WaitForSingleObject(mutex.handle, 0) != WAIT_TIMEOUT ? 8 : 0;
    // _exit skips the destructors, so the child does not remove the shared object that its parent
    // still uses, nor does it go on running tests.
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: process id, 2: thread id, 4: released, 8: taken";
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  // Succeeds only if the child's attempts left the parent's hold intact.
  EXPECT_TRUE(ReleaseMutex(mutex.handle));
}
