// The bound of a call that waits in pcsclite for another handle's hold of the card. pcsclite has
// none: a command asks the service again every 100 ms while another handle's transaction lasts, and
// a connection waits in the service. A thread of the process looks at the calls in flight every
// kLook; one that has waited kBound has its context's connection to the service shut down, so that
// it fails at once (the caller sees SCARD_E_TIMEOUT) and every later call on that context fails
// too (SCARD_E_NO_SERVICE), until the caller makes a context anew. A command that the card is still
// answering is no such wait and is left alone: its thread waits for the service's answer, not asleep
// between two asks.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "call_gate.h"
#include "process_stamp.h"

namespace platform {

class ServiceWaitBound {
 public:
  static constexpr std::chrono::seconds kBound{10};
  static constexpr std::chrono::seconds kLook{1};
  // Contexts known at once; the calls of any others wait without a bound.
  static constexpr int kMostContexts = 64;
  // Waits ended whose calls have not returned yet; a further one waits for its turn.
  static constexpr int kMostEnded = 16;

  explicit ServiceWaitBound(CallGate& gate) : gate_(gate) {}
  ServiceWaitBound(const ServiceWaitBound&) = delete;
  ServiceWaitBound& operator=(const ServiceWaitBound&) = delete;

  // Runs `establish` (a new context in *context, 0 when it fails) and learns the context's
  // connection: the one connection to the service that the process has after it and not before.
  int32_t Establish(const std::function<int32_t()>& establish, const uintptr_t* context);
  void Forget(uintptr_t context) noexcept;
  // Before a call that may wait: the thread is running from then on.
  void Watch() noexcept;
  // Whether the bound ended `wait`; asked once, when the call has returned.
  bool Ended(const CallGate::ServiceWait& wait) noexcept;
  // At exit: the thread of this process, if any, ends; no other starts.
  void Stop() noexcept;

 private:
  struct Socket {
    uintptr_t context;  // 0: a free entry
    int fd;
  };
  struct EndedWait {
    bool used;
    CallGate::ServiceWait wait;
  };

  static void* Run(void* self);
  void EndLongWaits();
  void End(const CallGate::ServiceWait& wait);
  // The state is the process's own: no heap memory, so that a fork child's fresh start leaves
  // nothing of its parent's unreachable.
  void CheckProcess() noexcept;
  // Whether thread `tid` is asleep between two asks of pcsclite.
  static bool AsleepBetweenAsks(int32_t tid);

  CallGate& gate_;
  ProcessStamp stamp_;
  std::atomic<bool> stopping_{false};         // the process exits
  std::atomic<uint64_t> threadOwner_{0};      // the process whose thread runs
  std::atomic<long> ended_{0};                // entries used in endedWaits_
  std::mutex establishing_;  // one context at a time, so that its new connection is known
  std::mutex mutex_;         // everything below
  std::condition_variable wake_;
  pthread_t thread_{};
  bool stopped_ = false;
  Socket sockets_[kMostContexts] = {};
  EndedWait endedWaits_[kMostEnded] = {};
};

}  // namespace platform
