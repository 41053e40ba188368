// The holds of mutexes that a thread has, each given up as abandoned when the thread ends (a
// thread-exit hook of its own, not a signal), so that every process, not only the thread's own, sees
// the end at once.
#pragma once

namespace platform {
namespace kernel {

class ThreadHolds {
 public:
  using Abandon = void (*)(void* hold);
  // Counts a hold of the calling thread; abandon runs on it if the thread ends with it.
  static void Add(void* hold, Abandon abandon);
  // Forgets a hold of the calling thread (given back).
  static void Remove(void* hold);
};

}  // namespace kernel
}  // namespace platform
