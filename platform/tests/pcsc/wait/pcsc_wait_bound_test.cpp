// The bound of a wait for the card, on a private pcscd with the simulated token: while another
// handle holds the card in a transaction, a command, a connection and a transaction of another
// context end with SCARD_E_TIMEOUT after about ten seconds, and their context is gone; the holder
// goes on. A command the card takes long to answer is not cut.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/pcsc.h"
#include "platform/tests/pcsc/support/token_reader_start.h"
#include "testing/pcsc/SimTokenReader.h"

namespace {

using pcsc_tests::Code;
using pcsc_tests::StartWithToken;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const BYTE kGetChallenge[] = {0x80, 0x50, 0x00, 0x00, 0x08};
// The bound is 10 s, looked at every second; a busy machine may add some.
constexpr auto kShortest = 9s;
constexpr auto kLongest = 25s;

struct Session {
  SCARDCONTEXT context = 0;
  SCARDHANDLE card = 0;

  LONG Establish() { return SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context); }
  LONG Connect(const std::string& reader) {
    DWORD protocol = 0;
    return SCardConnectA(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                         &protocol);
  }
  LONG Open(const std::string& reader) {
    LONG rv = Establish();
    return rv != SCARD_S_SUCCESS ? rv : Connect(reader);
  }
  LONG Transmit() const {
    BYTE reply[64];
    DWORD length = sizeof reply;
    return SCardTransmit(card, SCARD_PCI_T1, kGetChallenge, sizeof kGetChallenge, nullptr, reply, &length);
  }
  void Close() {
    if (card) SCardDisconnect(card, SCARD_LEAVE_CARD);
    if (context) SCardReleaseContext(context);
    card = 0;
    context = 0;
  }
};

struct Waiter {
  const char* name;
  LONG (*wait)(Session& session, const std::string& reader);
  LONG answer = 0;
  Clock::duration took{};
  LONG next = 0;  // the context's next call
};

TEST(PcscWaitBound, WaitsForAnotherHandlesTransactionEndAtTheBound) {
  pcsc_harness::SimTokenReader reader;
  ASSERT_TRUE(StartWithToken(reader));
  const std::string name = reader.reader_name(0);
  Session holder;
  ASSERT_EQ(holder.Open(name), SCARD_S_SUCCESS);
  // The command's and the transaction's handles are made before the card is held.
  std::vector<Waiter> waiters = {
      {"a command", [](Session& s, const std::string&) { return s.Transmit(); }},
      {"a connection", [](Session& s, const std::string& r) { return s.Connect(r); }},
      {"a transaction", [](Session& s, const std::string&) { return SCardBeginTransaction(s.card); }},
  };
  std::vector<Session> sessions(waiters.size());
  ASSERT_EQ(sessions[0].Open(name), SCARD_S_SUCCESS);
  ASSERT_EQ(sessions[1].Establish(), SCARD_S_SUCCESS);
  ASSERT_EQ(sessions[2].Open(name), SCARD_S_SUCCESS);
  ASSERT_EQ(SCardBeginTransaction(holder.card), SCARD_S_SUCCESS);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < waiters.size(); ++i) {
    threads.emplace_back([&, i] {
      const auto began = Clock::now();
      waiters[i].answer = waiters[i].wait(sessions[i], name);
      waiters[i].took = Clock::now() - began;
      if (sessions[i].card) waiters[i].next = sessions[i].Transmit();
    });
  }
  // Without a bound the waits would last as long as the hold: the holder lets go after kLongest.
  std::atomic<int> done{0};
  std::thread release([&] {
    const auto deadline = Clock::now() + kLongest;
    while (done.load() < static_cast<int>(waiters.size()) && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    if (done.load() < static_cast<int>(waiters.size())) SCardEndTransaction(holder.card, SCARD_LEAVE_CARD);
  });
  for (auto& thread : threads) {
    thread.join();
    ++done;
  }
  release.join();
  for (const Waiter& waiter : waiters) {
    const double seconds = std::chrono::duration<double>(waiter.took).count();
    EXPECT_EQ(Code(waiter.answer), Code(SCARD_E_TIMEOUT)) << waiter.name << " after " << seconds << " s";
    EXPECT_TRUE(waiter.took >= kShortest && waiter.took < kLongest) << waiter.name << " took " << seconds << " s";
  }
  EXPECT_EQ(Code(waiters[0].next), Code(SCARD_E_NO_SERVICE)) << "the cut command's next call";
  EXPECT_EQ(holder.Transmit(), SCARD_S_SUCCESS) << "the holder goes on";
  EXPECT_EQ(SCardEndTransaction(holder.card, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
  for (Session& session : sessions) session.Close();
  Session fresh;
  ASSERT_EQ(fresh.Open(name), SCARD_S_SUCCESS);
  EXPECT_EQ(fresh.Transmit(), SCARD_S_SUCCESS) << "a new context after the hold";
  fresh.Close();
  holder.Close();
}

TEST(PcscWaitBound, ACommandTheCardTakesLongToAnswerIsNotCut) {
  pcsc_harness::SimTokenReader reader;
  ASSERT_TRUE(StartWithToken(reader));
  reader.token(0).fault_script("slow ins:50 13000");
  Session session;
  ASSERT_EQ(session.Open(reader.reader_name(0)), SCARD_S_SUCCESS);
  const auto began = Clock::now();
  EXPECT_EQ(Code(session.Transmit()), Code(SCARD_S_SUCCESS));
  EXPECT_GE(Clock::now() - began, 13s);
  reader.token(0).clear_faults();
  EXPECT_EQ(Code(session.Transmit()), Code(SCARD_S_SUCCESS));
  session.Close();
}

}  // namespace
