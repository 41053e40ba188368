// The kept process and thread ids in a child of each kind of fork: fork (fork handlers run), _Fork
// and a raw clone without CLONE_VM (none run): the child's pid, its thread's id and both identities
// are its own, and stay so while it asks again; the parent's stay as they were.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/src/named/process_ids.h"
#include "testing/wait/ChildMaker.h"

namespace {

using namespace platform::kernel;

using testwait::ChildMaker;

struct MakerCase {
  const char* name;
  ChildMaker maker;
};

struct Ids {
  int32_t pid;
  int32_t tid;
  uint64_t thread;
  uint64_t process;

  static Ids Now() { return {CurrentPid(), CurrentTid(), CurrentThreadIdentity(), CurrentProcessIdentity()}; }
  bool operator==(const Ids& other) const {
    return pid == other.pid && tid == other.tid && thread == other.thread && process == other.process;
  }
};

// The calling thread's kept ids are the system's and none is its parent's.
std::string OwnIds(const Ids& parent) {
  const Ids ids = Ids::Now();
  if (ids.pid != static_cast<int32_t>(syscall(SYS_getpid))) return "CurrentPid is not the process's pid";
  if (ids.tid != static_cast<int32_t>(syscall(SYS_gettid))) return "CurrentTid is not the thread's id";
  if (ids.thread == parent.thread || ids.thread == 0) return "the thread identity is the parent's (or 0)";
  if (ids.process == parent.process || ids.process == 0) return "the process identity is the parent's (or 0)";
  if (!(Ids::Now() == ids)) return "the ids changed when asked again";
  return "";
}

class ProcessIds : public ::testing::TestWithParam<MakerCase> {};

TEST_P(ProcessIds, AreTheChildsOwnInAChildOfEachKindOfFork) {
  const ChildMaker maker = GetParam().maker;
  const Ids parent = Ids::Now();
  EXPECT_EQ(testwait::FaultInChildMadeBy(maker, [&]() -> std::string {
              std::string fault = OwnIds(parent);
              if (!fault.empty()) return fault;
              const Ids child = Ids::Now();
              // A thread of the child has ids of its own, with the child's process identity.
              std::string threadFault;
              Ids threadIds{};
              std::thread([&] {
                threadFault = OwnIds(parent);
                threadIds = Ids::Now();
              }).join();
              if (!threadFault.empty()) return "a thread of the child: " + threadFault;
              if (threadIds.tid == child.tid || threadIds.thread == child.thread) return "the thread has the child's ids";
              if (threadIds.process != child.process) return "the thread sees another process identity";
              // And a grandchild made the same way has ids of its own too.
              return testwait::FaultInChildMadeBy(maker, [&] { return OwnIds(child); });
            }),
            "");
  EXPECT_TRUE(Ids::Now() == parent) << "the parent's ids changed";
}

const MakerCase kMakers[] = {
    {"Fork", ChildMaker::Fork},
    {"UnderscoreFork", ChildMaker::UnderscoreFork},
    {"Clone", ChildMaker::Clone},
};

INSTANTIATE_TEST_SUITE_P(Rows, ProcessIds, ::testing::ValuesIn(kMakers),
                         [](const ::testing::TestParamInfo<MakerCase>& info) { return std::string(info.param.name); });

}  // namespace
