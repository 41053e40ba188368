// The calling thread as the owner of a transaction: a number no other thread of the process is ever
// given (a thread id is given again once its thread is joined), and a hook that runs when the thread
// ends, with the thread's number (the main thread's exit included).
#pragma once

#include <cstdint>

namespace deridodazuv {

class TransactionThread {
 public:
  typedef void (*EndHook)(uint64_t thread);

  // The calling thread's number; never 0.
  static uint64_t Self();
  // Runs hook when the calling thread ends; the last hook armed runs, once.
  static void ArmEndHook(EndHook hook);
};

}  // namespace deridodazuv
