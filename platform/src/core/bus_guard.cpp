#include "bus_guard.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>

namespace platform {
namespace kernel {
namespace {

std::atomic<BusGuard*> g_guards{nullptr};
struct sigaction g_previous;

// Hands a SIGBUS that is not ours to the handler that was there before; the default ends the process.
void PassOn(int signal, siginfo_t* info, void* context) {
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signal, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  if (info->si_code <= 0) raise(signal);  // sent, not a fault that comes again on return
}

}  // namespace

void BusGuard::Install() {
  struct sigaction current {};
  if (sigaction(SIGBUS, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == OnBus) return;
  struct sigaction ours {};
  ours.sa_sigaction = OnBus;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&ours.sa_mask);
  g_previous = current;
  sigaction(SIGBUS, &ours, nullptr);
}

BusGuard* BusGuard::Watch(void* start, size_t size) {
  BusGuard* guard = nullptr;
  for (BusGuard* g = g_guards.load(std::memory_order_acquire); g && !guard; g = g->next_) {
    bool unused = false;
    if (g->used_.compare_exchange_strong(unused, true)) guard = g;
  }
  if (!guard) {
    guard = new BusGuard;
    guard->used_.store(true);
    guard->next_ = g_guards.load(std::memory_order_acquire);
    while (!g_guards.compare_exchange_weak(guard->next_, guard, std::memory_order_acq_rel)) {
    }
  }
  guard->state_.store(kWatched, std::memory_order_relaxed);
  guard->size_.store(size, std::memory_order_relaxed);
  guard->start_.store(reinterpret_cast<uintptr_t>(start), std::memory_order_release);
  return guard;
}

void BusGuard::Release() {
  if (Lost()) return;
  start_.store(0, std::memory_order_release);
  used_.store(false, std::memory_order_release);
}

// Replaces the range that holds address by zero pages; false when address is not in it or the
// replacement failed.
bool BusGuard::Replace(uintptr_t address) {
  uintptr_t start = start_.load(std::memory_order_acquire);
  size_t size = size_.load(std::memory_order_relaxed);
  if (start == 0 || address < start || address - start >= size) return false;
  int expected = kWatched;
  if (!state_.compare_exchange_strong(expected, kReplacing)) return expected == kReplacing;  // another thread is at it
  int saved = errno;
  void* zero = mmap(reinterpret_cast<void*>(start), size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  errno = saved;
  state_.store(zero == MAP_FAILED ? kFailed : kLost, std::memory_order_release);
  return zero != MAP_FAILED;
}

void BusGuard::OnBus(int signal, siginfo_t* info, void* context) {
  if (info->si_code > 0) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (BusGuard* g = g_guards.load(std::memory_order_acquire); g; g = g->next_)
      if (g->Replace(address)) return;  // the access is made again, on the zero pages
  }
  PassOn(signal, info, context);
}

}  // namespace kernel
}  // namespace platform
