#include "deridodazuv/config/TransactionThread.h"

#include <atomic>

namespace deridodazuv {

namespace {

std::atomic<uint64_t> g_lastThread{0};

// Made on a thread's first use; its destructor runs as the thread ends.
struct ThreadMark {
  ThreadMark() : thread(++g_lastThread) {}
  ~ThreadMark() {
    if (hook) hook(thread);
  }
  const uint64_t thread;
  TransactionThread::EndHook hook = nullptr;
};

thread_local ThreadMark t_mark;

}  // namespace

uint64_t TransactionThread::Self() { return t_mark.thread; }

void TransactionThread::ArmEndHook(EndHook hook) { t_mark.hook = hook; }

}  // namespace deridodazuv
