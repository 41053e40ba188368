// Hosts that fork while another thread works in the platform: each child's first call returns.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/debug.h"
#include "platform/paths.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/winsock.h"
#include "testing/child/QuietThreads.h"
#include "testing/child/ReapChildren.h"

namespace {

constexpr int kChildren = 100;

// The sanitizer's allocator has no fork handling: a child forked while another thread refills its
// allocation cache waits on the allocator's lock (seen with a thread that makes and frees handles, 5 of
// 100 children on a busy machine). Rows whose thread allocates in each round fork between its rounds
// there; the plain build forks them at any time.
using testchild::kAllocatorForksUnsafely;

// Handles that the parent's thread and the children use.
struct Objects {
  Objects()
      : idle(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        ready(CreateEventA(nullptr, TRUE, TRUE, nullptr)),
        pulse(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        search(FindFirstFileA("*", &found)) {}
  ~Objects() {
    for (HANDLE h : {idle, ready, pulse})
      if (h) CloseHandle(h);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
  }
  HANDLE idle;   // manual reset, never set
  HANDLE ready;  // manual reset, set
  HANDLE pulse;  // auto reset
  WIN32_FIND_DATAA found;
  HANDLE search;  // a search of the working folder
};

struct ForkRow {
  const char* worker;                    // what the parent's thread does, over and over
  void (*work)(const Objects&);          // one round of it
  bool (*firstCall)(const Objects&);     // the child's first platform call; true when it answers right
  bool allocates = false;                // the thread's rounds allocate memory
};

bool CreatesAndClosesAMutex(const Objects&) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  return mutex && CloseHandle(mutex);
}

bool CreatesAndClosesANamedEvent(const Objects&) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "suite-fork-host-event");
  return event && CloseHandle(event);
}

// Sets and takes an event, with a wait that times out between: the wait of the parent's thread that
// did not cross the fork never holds the child's set back.
bool SetsAndWaits(const Objects& objects) {
  for (int round = 0; round < 3; ++round) {
    if (!SetEvent(objects.pulse) || WaitForSingleObject(objects.pulse, 1000) != WAIT_OBJECT_0) return false;
    if (WaitForSingleObject(objects.idle, 2) != WAIT_TIMEOUT) return false;
  }
  return true;
}

// Searches the working folder, which holds at least "." and "..".
bool SearchesAFolder(const Objects&) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("*", &found);
  return search != INVALID_HANDLE_VALUE && FindClose(search);
}

bool WritesDebugOutput(const Objects&) {
  OutputDebugStringA("suite fork host");
  return true;
}

// Reads the local time, which the C library takes under its time-zone lock.
bool ReadsTheLocalTime(const Objects&) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return now.wYear >= 2000;
}

bool OpensAndClosesASocket(const Objects&) {
  SOCKET s = WSASocketA(AF_INET, SOCK_STREAM, 0, nullptr, 0, 0);
  return s != INVALID_SOCKET && closesocket(s) == 0;
}

// A key handle the registry never gave out: its close looks it up in the handle table.
bool ClosesAnUnknownKey(const Objects&) {
  return RegCloseKey(reinterpret_cast<HKEY>(uintptr_t{0x7ffffff0})) == ERROR_INVALID_HANDLE;
}

// A new thread's first conversion opens its converters.
bool ConvertsInANewThread(const Objects&) {
  bool right = false;
  std::thread([&] {
    WCHAR wide[8] = {};
    right = MultiByteToWideChar(CP_ACP, 0, "fork", -1, wide, 8) == 5 && wide[0] == u'f';
  }).join();
  return right;
}

const ForkRow kRows[] = {
    {"creates and closes handles", [](const Objects& o) { CreatesAndClosesAMutex(o); }, CreatesAndClosesAMutex,
     true},
    {"creates and closes named events", [](const Objects& o) { CreatesAndClosesANamedEvent(o); },
     CreatesAndClosesANamedEvent, true},
    {"waits with a time-out", [](const Objects& o) { WaitForSingleObject(o.idle, 0); },
     [](const Objects& o) { return WaitForSingleObject(o.ready, 1000) == WAIT_OBJECT_0; }},
    {"sets events and waits on them",
     [](const Objects& o) {
       SetEvent(o.pulse);
       WaitForSingleObject(o.pulse, 1);
       WaitForSingleObject(o.idle, 1);
     },
     SetsAndWaits},
    {"reads the tick count", [](const Objects&) { GetTickCount(); },
     [](const Objects&) { return GetTickCount64() != 0; }},
    {"writes debug output", [](const Objects& o) { WritesDebugOutput(o); }, WritesDebugOutput, true},
    {"steps through a search",
     [](const Objects& o) {
       WIN32_FIND_DATAA found;
       FindNextFileA(o.search, &found);
     },
     SearchesAFolder, true},
    {"reads the local time", [](const Objects& o) { ReadsTheLocalTime(o); }, ReadsTheLocalTime},
    {"opens and closes sockets", [](const Objects& o) { OpensAndClosesASocket(o); }, OpensAndClosesASocket,
     true},
    {"closes registry keys", [](const Objects& o) { ClosesAnUnknownKey(o); }, ClosesAnUnknownKey},
    {"converts text in new threads", [](const Objects& o) { ConvertsInANewThread(o); }, ConvertsInANewThread,
     true},
};

struct Outcome {
  int hung = 0;
  int wrong = 0;
};

// Reaps the children, bounded: one still running at the deadline hung and is killed.
Outcome Reap(const std::vector<pid_t>& children) {
  Outcome outcome;
  for (const testchild::ChildEnd& end :
       testchild::ReapChildren(children, std::chrono::milliseconds(kernel_test::kDeadlineMs))) {
    if (end.hung)
      ++outcome.hung;
    else if (end.code != 0)
      ++outcome.wrong;
  }
  return outcome;
}

// Forks the children while a thread of this process works; each child makes its first call and ends.
Outcome ForkWhileAThreadWorks(const ForkRow& row) {
  Objects objects;
  std::atomic<bool> stop{false};
  std::atomic<bool> working{false};  // the thread has ended a round: it is past its start
  std::mutex round;  // held by each round and each fork when they may not overlap
  const bool betweenRounds = row.allocates && kAllocatorForksUnsafely;
  std::thread worker([&] {
    while (!stop.load()) {
      std::unique_lock<std::mutex> hold(round, std::defer_lock);
      if (betweenRounds) hold.lock();
      row.work(objects);
      working = true;
    }
  });
  // A thread that starts allocates inside the sanitizer's runtime, outside any round.
  if (!kernel_test::WaitUntil([&] { return working.load(); })) {
    stop = true;
    worker.join();
    return Outcome{0, kChildren};
  }
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // lets the thread run between forks
    std::unique_lock<std::mutex> hold(round, std::defer_lock);
    if (betweenRounds) hold.lock();
    pid_t child = fork();
    if (child == 0) _exit(row.firstCall(objects) ? 0 : 1);
    if (child > 0) children.push_back(child);
  }
  stop = true;
  worker.join();
  Outcome outcome = Reap(children);
  outcome.wrong += kChildren - static_cast<int>(children.size());  // forks that failed
  return outcome;
}

}  // namespace

// A child forked while another thread is inside a platform call makes its own first call, which
// returns: the child never inherits a lock of the platform held by a thread that did not cross.
TEST(ForkingHost, ChildsFirstCallReturnsWhileAnotherThreadWorksTheSameSubsystem) {
  for (const ForkRow& row : kRows) {
    SCOPED_TRACE(std::string("a thread ") + row.worker);
    Outcome outcome = ForkWhileAThreadWorks(row);
    EXPECT_EQ(outcome.hung, 0) << outcome.hung << " of " << kChildren << " children hung in their first call";
    EXPECT_EQ(outcome.wrong, 0) << outcome.wrong << " of " << kChildren << " children got a wrong answer";
  }
}
