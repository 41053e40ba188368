// A host that forks workers while its threads wait in pcscd: another process holds the card's
// transaction, 16 threads of the host each wait in SCardBeginTransaction on a context of their own
// (pcsclite asks the service again every 100 ms, taking its own locks each time), and the main thread
// forks 3,000 children that establish a context, list the readers, release it and end. No child may
// wait on a lock that a waiting thread held at the fork, and no fork may wait for the waiters. The
// other process holds the transaction in rounds of a few seconds, shorter than the bound of a wait
// for the card, so that the waiters wait in pcsclite throughout each round and then get the card.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/pcsc.h"
#include "platform/tests/pcsc/support/token_reader_start.h"
#include "testing/pcsc/SimTokenReader.h"
#include "testing/pcsc/TestLimit.h"
#include "testing/wait/WaitUntil.h"

namespace {

using pcsc_tests::Code;
using pcsc_tests::StartWithToken;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWaiters = 16;
constexpr int kChildren = 3000;
// Children alive at once: enough that the row gets its share of a busy machine.
constexpr size_t kLiveChildren = 16;
// A child that has not ended by then waits for good (its work takes milliseconds).
constexpr auto kHung = 30s;
// A fork that waited for the waiters would take the gate's bound for forks (10 s). A busy machine
// makes a few forks of a sanitizer build slow (3.5 s seen beside 8 CPU-bound processes), never most.
constexpr long long kSlowForkMs = 1000;
constexpr long long kForkBoundMs = 10000;
constexpr int kSlowForksAllowed = kChildren / 100;

// How a child ended when it did not end well.
enum ChildFault { kEstablish = 10, kList = 11, kRelease = 12 };

// The child's work: its own context, the readers, the release; it ends without exit handlers.
[[noreturn]] void ChildWork() {
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) _exit(kEstablish);
  char readers[1024];
  DWORD length = sizeof readers;
  if (SCardListReadersA(context, nullptr, readers, &length) != SCARD_S_SUCCESS) _exit(kList);
  if (SCardReleaseContext(context) != SCARD_S_SUCCESS) _exit(kRelease);
  _exit(0);
}

// Whether a thread of this process sleeps in a system call (pcsclite's pause between two asks).
bool Sleeping(pid_t thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  return file >> number && (number == SYS_nanosleep || number == SYS_clock_nanosleep);
}

// Waiters wait in one round this long at most after all were seen waiting: with the time the look
// takes, less than the bound of a wait for the card (10 s).
constexpr auto kRound = 4s;
constexpr auto kCardWaitBound = 9s;

// Another process that holds the card's transaction in rounds: it begins one when told ('b'), says
// when it holds it ('h'), and ends it when told ('e'), saying so ('f'); the end of its pipe ends it.
class TransactionHolder {
 public:
  explicit TransactionHolder(const std::string& reader) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      _exit(Hold(reader, up[1], down[0]));
    }
    close(up[1]);
    close(down[0]);
    release_ = down[1];
    answers_ = up[0];
  }
  ~TransactionHolder() { End(); }
  // Begins or ends a round's transaction: true when the holder says it did.
  bool Begin() { return Tell('b', 'h'); }
  bool EndRound() { return Tell('e', 'f'); }
  // Ends the transaction and the process; true when it ended well.
  bool End() {
    if (pid_ <= 0) return false;
    if (release_ >= 0) close(release_);
    if (answers_ >= 0) close(answers_);
    release_ = -1;
    answers_ = -1;
    int status = 0;
    const bool ended = testwait::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  static int Hold(const std::string& reader, int up, int down) {
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return 2;
    if (SCardConnectA(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                      &protocol) != SCARD_S_SUCCESS)
      return 3;
    bool held = false;
    char order = 0;
    while (read(down, &order, 1) == 1) {
      if (order == 'b' && !held) {
        if (SCardBeginTransaction(card) != SCARD_S_SUCCESS) return 4;
        held = true;
        if (write(up, "h", 1) != 1) return 5;
      } else if (order == 'e' && held) {
        if (SCardEndTransaction(card, SCARD_LEAVE_CARD) != SCARD_S_SUCCESS) return 6;
        held = false;
        if (write(up, "f", 1) != 1) return 5;
      }
    }
    if (held && SCardEndTransaction(card, SCARD_LEAVE_CARD) != SCARD_S_SUCCESS) return 6;
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
    return 0;
  }

  bool Tell(char order, char answer) {
    char said = 0;
    return pid_ > 0 && write(release_, &order, 1) == 1 && read(answers_, &said, 1) == 1 && said == answer;
  }

  pid_t pid_ = -1;
  int release_ = -1;
  int answers_ = -1;
};

// A context and card handle of its own, opened before the other process takes the transaction (pcscd
// holds a connection back while another handle's transaction lasts), and a thread that waits in
// SCardBeginTransaction on them, then ends the transaction.
struct Waiter {
  SCARDCONTEXT context = 0;
  SCARDHANDLE card = 0;
  std::atomic<pid_t> tid{0};
  std::atomic<LONG> began{-1};
  Clock::duration waited{};
  std::thread thread;

  std::string Open(const std::string& reader) {
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    DWORD protocol = 0;
    if (rv == SCARD_S_SUCCESS)
      rv = SCardConnectA(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                         &protocol);
    return rv == SCARD_S_SUCCESS ? "" : "a waiter's context or connection answered " + Code(rv);
  }
  void Start() {
    tid = 0;
    began = -1;
    thread = std::thread([this] {
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      const auto start = Clock::now();
      began = SCardBeginTransaction(card);
      waited = Clock::now() - start;
      if (began == SCARD_S_SUCCESS) SCardEndTransaction(card, SCARD_LEAVE_CARD);
    });
  }
  void Close() {
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
  }
  // A wait that a busy machine kept past the bound was ended with its context: a new one.
  std::string Renew(const std::string& reader) {
    Close();
    return Open(reader);
  }
};

// The children in flight: a child that ends is counted by how it ended; one still running kHung after
// its fork is counted as hung and killed.
class Brood {
 public:
  ~Brood() {
    for (const auto& [pid, forked] : live_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  size_t live() const { return live_.size(); }
  void Add(pid_t pid) { live_[pid] = Clock::now(); }
  // Reaps what has ended and kills what hangs; true when anything changed. Waits for its own
  // children only: pcscd and the holder are children of this process too.
  bool Tend() {
    bool changed = false;
    const auto now = Clock::now();
    for (auto it = live_.begin(); it != live_.end();) {
      int status = 0;
      if (waitpid(it->first, &status, WNOHANG) == it->first) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed[WIFEXITED(status) ? WEXITSTATUS(status) : -1];
      } else if (now - it->second >= kHung) {
        kill(it->first, SIGKILL);
        waitpid(it->first, nullptr, 0);
        ++hung;
      } else {
        ++it;
        continue;
      }
      it = live_.erase(it);
      changed = true;
    }
    return changed;
  }

  int hung = 0;
  std::map<int, int> failed;  // exit status (-1: a signal) -> children

 private:
  std::map<pid_t, Clock::time_point> live_;
};

TEST(PcscForkStorm, ChildrenOfAHostWithThreadsWaitingInPcscdNeitherHangNorHoldTheForkBack) {
  pcsc_harness::SimTokenReader reader;
  ASSERT_TRUE(StartWithToken(reader));
  const std::string name = reader.reader_name(0);

  std::vector<Waiter> waiters(kWaiters);
  for (Waiter& waiter : waiters) ASSERT_EQ(waiter.Open(name), "");
  TransactionHolder holder(name);

  Brood brood;
  std::vector<long long> forkMs;
  int forked = 0, rounds = 0, cut = 0;
  std::vector<bool> seenWaiting(kWaiters, false);
  bool allWait = true, held = true;
  std::vector<std::string> faults;
  // The forks end in time to wait for the last children and report within the test's limit.
  const long long left = pcsc_harness::TestLimit::wait_left_ms();
  const auto deadline = Clock::now() + (left < 0 ? std::chrono::milliseconds(300s)
                                                 : std::chrono::milliseconds(std::max(0LL, left - 40000)));
  while (forked < kChildren && Clock::now() < deadline) {
    held = holder.Begin();
    if (!held) break;
    ++rounds;
    for (Waiter& waiter : waiters) waiter.Start();
    // Each waiter has been seen in pcsclite's pause between two asks at least once.
    std::fill(seenWaiting.begin(), seenWaiting.end(), false);
    allWait = testwait::WaitUntil([&] {
      for (int i = 0; i < kWaiters; ++i)
        seenWaiting[i] = seenWaiting[i] || (waiters[i].tid != 0 && Sleeping(waiters[i].tid));
      return std::all_of(seenWaiting.begin(), seenWaiting.end(), [](bool seen) { return seen; });
    });
    const auto roundEnd = Clock::now() + kRound;
    while (allWait && forked < kChildren && Clock::now() < deadline && Clock::now() < roundEnd) {
      if (brood.live() >= kLiveChildren) {
        if (!brood.Tend()) std::this_thread::sleep_for(1ms);
        continue;
      }
      std::fflush(nullptr);
      const auto start = Clock::now();
      const pid_t child = fork();
      if (child == 0) ChildWork();
      forkMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      if (child < 0) break;
      brood.Add(child);
      ++forked;
    }
    held = holder.EndRound();
    for (Waiter& waiter : waiters) {
      waiter.thread.join();
      if (waiter.began == SCARD_S_SUCCESS) continue;
      if (waiter.began == SCARD_E_TIMEOUT && waiter.waited >= kCardWaitBound) {
        ++cut;
        const std::string renewed = waiter.Renew(name);
        if (renewed.empty()) continue;
        faults.push_back(renewed);
      } else {
        faults.push_back("a waiter's SCardBeginTransaction answered " + Code(waiter.began) + " after " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waiter.waited).count()) +
                         " ms");
      }
      allWait = false;
    }
    if (!allWait || !held) break;
  }
  testwait::WaitUntil([&] {
    brood.Tend();
    return brood.live() == 0;
  }, kHung + 10s);

  const bool holderEnded = holder.End();
  for (Waiter& waiter : waiters) waiter.Close();
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
  ASSERT_TRUE(held) << "the other process did not take or end the transaction, round " << rounds;
  ASSERT_TRUE(allWait) << "the threads did not all wait in SCardBeginTransaction: "
                       << std::count(seenWaiting.begin(), seenWaiting.end(), true) << " of " << kWaiters
                       << " were seen waiting";
  EXPECT_EQ(forked, kChildren) << "children forked before " << pcsc_harness::TestLimit::text();
  EXPECT_EQ(brood.hung, 0) << "children hung, of " << forked;
  for (const auto& [status, count] : brood.failed)
    ADD_FAILURE() << count << " children ended with status " << status << " (10: establish, 11: list, 12: release)";
  std::sort(forkMs.begin(), forkMs.end());
  const long long slowest = forkMs.empty() ? 0 : forkMs.back();
  const long long median = forkMs.empty() ? 0 : forkMs[forkMs.size() / 2];
  const auto slow = std::count_if(forkMs.begin(), forkMs.end(), [](long long ms) { return ms >= kSlowForkMs; });
  EXPECT_LT(slowest, kForkBoundMs) << "ms the slowest fork took";
  EXPECT_LE(slow, kSlowForksAllowed) << "forks took " << kSlowForkMs << " ms or more; median " << median << " ms";
  EXPECT_TRUE(holderEnded) << "the transaction's holder did not end well";
  std::printf("forked %d children in %d rounds: %d hung, forks: median %lld ms, slowest %lld ms, %ld of %lld ms or "
              "more; %d waits cut at the bound\n",
              forked, rounds, brood.hung, median, slowest, static_cast<long>(slow), kSlowForkMs, cut);
}

}  // namespace
