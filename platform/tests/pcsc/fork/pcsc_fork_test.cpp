// The system PC/SC back end across fork, on a private pcscd with the simulated token: a descendant
// (a child, a grandchild, a child with its parent's pid in a pid namespace of its own; made by fork,
// by _Fork, which runs no fork handlers, or by a raw clone) neither uses nor ends its parent's context
// and card handle and makes its own; a fork does not wait for a call that waits in pcscd for a
// transaction whose holder's next call the fork would hold back.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pcsc.h"
#include "platform/tests/pcsc/support/token_reader_start.h"
#include "testing/pcsc/SimTokenReader.h"
#include "testing/wait/ChildMaker.h"
#include "testing/wait/InChild.h"
#include "testing/wait/WaitUntil.h"

namespace {

using pcsc_tests::Code;
using pcsc_tests::StartWithToken;

using namespace std::chrono_literals;

const BYTE kGetChallenge[] = {0x80, 0x50, 0x00, 0x00, 0x08};

// A context and a card handle on the reader, made by the process that holds it.
struct Session {
  SCARDCONTEXT context = 0;
  SCARDHANDLE card = 0;

  std::string Open(const std::string& reader) {
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS) return "SCardEstablishContext answered " + Code(rv);
    DWORD protocol = 0;
    rv = SCardConnectA(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                       &protocol);
    return rv == SCARD_S_SUCCESS ? "" : "SCardConnect answered " + Code(rv);
  }
  LONG Transmit() const {
    BYTE reply[64];
    DWORD length = sizeof reply;
    LONG rv = SCardTransmit(card, SCARD_PCI_T1, kGetChallenge, sizeof kGetChallenge, nullptr, reply, &length);
    if (rv == SCARD_S_SUCCESS && (length != 10 || reply[8] != 0x90 || reply[9] != 0x00)) return SCARD_F_INTERNAL_ERROR;
    return rv;
  }
  std::string Close() {
    LONG rv = SCardDisconnect(card, SCARD_LEAVE_CARD);
    if (rv != SCARD_S_SUCCESS) return "SCardDisconnect answered " + Code(rv);
    rv = SCardReleaseContext(context);
    return rv == SCARD_S_SUCCESS ? "" : "SCardReleaseContext answered " + Code(rv);
  }
};

// A whole session of a process's own: open, one APDU, close.
std::string OwnSessionWorks(const std::string& reader) {
  Session own;
  std::string fault = own.Open(reader);
  if (!fault.empty()) return fault;
  LONG rv = own.Transmit();
  if (rv != SCARD_S_SUCCESS) return "its own SCardTransmit answered " + Code(rv);
  return own.Close();
}

using testwait::ChildMaker;

// The descendant's calls on its parent's values answer as unknown; its own session works.
std::string DescendantLeavesTheParentsValues(const Session& parent, const std::string& reader) {
  BYTE reply[64];
  DWORD length = sizeof reply;
  LONG rv = SCardTransmit(parent.card, SCARD_PCI_T1, kGetChallenge, sizeof kGetChallenge, nullptr, reply, &length);
  if (rv != SCARD_E_INVALID_HANDLE) return "SCardTransmit on the parent's card answered " + Code(rv);
  rv = SCardDisconnect(parent.card, SCARD_RESET_CARD);
  if (rv != SCARD_E_INVALID_HANDLE) return "SCardDisconnect of the parent's card answered " + Code(rv);
  rv = SCardReleaseContext(parent.context);
  if (rv != SCARD_E_INVALID_HANDLE) return "SCardReleaseContext of the parent's context answered " + Code(rv);
  return OwnSessionWorks(reader);
}

enum class Descendant { Child, Grandchild, ChildWithTheSamePid };

struct DescendantCase {
  const char* name;
  Descendant descendant;
  ChildMaker maker;
};

class PcscForkDescendant : public ::testing::TestWithParam<DescendantCase> {};

// The process whose values the descendant finds: with the same pid as its child, it is process 1 of
// a pid namespace and its child is process 1 of the next one.
std::string OwnerScenario(Descendant descendant, ChildMaker maker, const std::string& reader) {
  Session owner;
  std::string fault = owner.Open(reader);
  if (!fault.empty()) return fault;
  if (descendant == Descendant::ChildWithTheSamePid && unshare(CLONE_NEWPID) != 0)
    return "unshare(CLONE_NEWPID) failed (the row runs as root)";
  fault = testwait::FaultInChildMadeBy(maker, [&]() -> std::string {
    if (descendant == Descendant::ChildWithTheSamePid && getpid() != 1) return "the child is not process 1";
    if (descendant != Descendant::Grandchild) return DescendantLeavesTheParentsValues(owner, reader);
    return testwait::FaultInChildMadeBy(maker, [&] { return DescendantLeavesTheParentsValues(owner, reader); });
  });
  if (!fault.empty()) return fault;
  LONG rv = owner.Transmit();
  if (rv != SCARD_S_SUCCESS) return "the parent's SCardTransmit answered " + Code(rv) + " after its descendant";
  return owner.Close();
}

TEST_P(PcscForkDescendant, NeitherUsesNorEndsItsParentsValues) {
  const Descendant descendant = GetParam().descendant;
  const ChildMaker maker = GetParam().maker;
  pcsc_harness::SimTokenReader reader;
  ASSERT_TRUE(StartWithToken(reader));
  const std::string name = reader.reader_name(0);
  EXPECT_TRUE(testwait::EndsInChild([&]() -> std::string {
    if (descendant != Descendant::ChildWithTheSamePid) return OwnerScenario(descendant, maker, name);
    if (unshare(CLONE_NEWPID) != 0) return "unshare(CLONE_NEWPID) failed (the row runs as root)";
    return testwait::FaultInChildMadeBy(ChildMaker::Fork, [&]() -> std::string {
      if (getpid() != 1) return "the owner is not process 1";
      return OwnerScenario(descendant, maker, name);
    });
  }));
}

const DescendantCase kDescendants[] = {
    {"Child", Descendant::Child, ChildMaker::Fork},
    {"Grandchild", Descendant::Grandchild, ChildMaker::Fork},
    {"ChildWithTheSamePid", Descendant::ChildWithTheSamePid, ChildMaker::Fork},
    {"UnderscoreForkChild", Descendant::Child, ChildMaker::UnderscoreFork},
    {"UnderscoreForkGrandchild", Descendant::Grandchild, ChildMaker::UnderscoreFork},
    {"UnderscoreForkChildWithTheSamePid", Descendant::ChildWithTheSamePid, ChildMaker::UnderscoreFork},
    {"CloneChild", Descendant::Child, ChildMaker::Clone},
};

INSTANTIATE_TEST_SUITE_P(Rows, PcscForkDescendant, ::testing::ValuesIn(kDescendants),
                         [](const ::testing::TestParamInfo<DescendantCase>& info) { return std::string(info.param.name); });

std::atomic<bool> g_forkBegan{false};

// Whether a thread of this process sleeps in a system call (pcsclite's pause between two asks).
bool Sleeping(pid_t thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  return file >> number && (number == SYS_nanosleep || number == SYS_clock_nanosleep);
}

// One thread holds a transaction and transmits once the fork has begun; another waits in
// SCardBeginTransaction for it; the main thread forks. The fork returns without waiting for the waiter,
// and the child's PC/SC works.
TEST(PcscFork, DoesNotWaitForATransactionWaiterWhoseHolderItHoldsBack) {
  pcsc_harness::SimTokenReader reader;
  ASSERT_TRUE(StartWithToken(reader));
  const std::string name = reader.reader_name(0);
  Session holder, waiter;
  ASSERT_EQ(holder.Open(name), "");
  ASSERT_EQ(waiter.Open(name), "");
  ASSERT_EQ(SCardBeginTransaction(holder.card), SCARD_S_SUCCESS);
  // Registered after the PC/SC library's own fork handlers, so it runs before them.
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork([] { g_forkBegan = true; }, nullptr, nullptr); });
  g_forkBegan = false;

  std::atomic<pid_t> waiterThread{0};
  std::atomic<LONG> began{-1};
  std::thread waiting([&] {
    waiterThread = static_cast<pid_t>(syscall(SYS_gettid));
    began = SCardBeginTransaction(waiter.card);
    if (began == SCARD_S_SUCCESS) SCardEndTransaction(waiter.card, SCARD_LEAVE_CARD);
  });
  std::atomic<LONG> transmitted{-1};
  std::atomic<LONG> ended{-1};
  std::thread holding([&] {
    testwait::WaitUntil([] { return g_forkBegan.load(); });
    transmitted = holder.Transmit();
    ended = SCardEndTransaction(holder.card, SCARD_LEAVE_CARD);
  });
  ASSERT_TRUE(testwait::WaitUntil([&] { return waiterThread != 0 && Sleeping(waiterThread); }))
      << "the waiter did not wait in SCardBeginTransaction";

  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration forkTook{};
  EXPECT_TRUE(testwait::EndsInChild([&] { return OwnSessionWorks(name); },
                                    [&] { forkTook = std::chrono::steady_clock::now() - start; }));
  holding.join();
  waiting.join();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(forkTook).count(), 5000) << "ms the fork took";
  EXPECT_EQ(transmitted, SCARD_S_SUCCESS) << Code(transmitted);
  EXPECT_EQ(ended, SCARD_S_SUCCESS) << Code(ended);
  EXPECT_EQ(began, SCARD_S_SUCCESS) << Code(began);
  EXPECT_EQ(holder.Close(), "");
  EXPECT_EQ(waiter.Close(), "");
}

}  // namespace
