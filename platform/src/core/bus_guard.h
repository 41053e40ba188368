// Guards mappings of shared files that another process may cut short. An access past the end of such a
// file raises SIGBUS; the handler puts private zero pages in place of the guarded range and marks it
// lost, so that the access goes on and its caller learns of the loss afterwards, without a system call
// on its own path. Any other SIGBUS goes to the handler that was there before.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {
namespace kernel {

class BusGuard {
 public:
  // Puts the handler in place, or back in place when the host replaced it (the host's handler then
  // gets what is not ours).
  static void Install();
  // Guards [start, start + size) until Release.
  static BusGuard* Watch(void* start, size_t size);
  // Ends the guard before its range is unmapped; a lost range stays mapped and guarded.
  void Release();
  // Whether an access faulted and the range now holds private zero pages.
  bool Lost() const { return state_.load(std::memory_order_acquire) != kWatched; }

 private:
  enum State { kWatched, kReplacing, kLost, kFailed };
  static void OnBus(int signal, siginfo_t* info, void* context);
  bool Replace(uintptr_t address);

  std::atomic<bool> used_{false};
  std::atomic<uintptr_t> start_{0};
  std::atomic<size_t> size_{0};
  std::atomic<int> state_{kWatched};
  BusGuard* next_ = nullptr;  // set before the guard is published, never changed
};

}  // namespace kernel
}  // namespace platform
