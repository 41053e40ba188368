// The C runtime's invalid-parameter handler and abort signal.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/crashdump.h"

namespace {

// Keeps two replaceable process-wide hooks as atomic pointers. An invalid-parameter report goes to
// the stored handler or, with none set, to abort(). SIGABRT goes through one signal action, which
// calls the abort handler or passes the signal to the action that was there before. Setting an
// abort handler installs that action if it is not in place, and clearing the handler puts the old
// one back.
std::atomic<_invalid_parameter_handler> g_invalidParameterHandler{nullptr};

std::atomic<platform::AbortSignalHandler> g_abortHandler{nullptr};
std::mutex g_abortLock;
bool g_abortActionTaken = false;
struct sigaction g_previousAbortAction;

void RunPreviousAbortAction(int signal, siginfo_t* info, void* machine) {
  // SA_SIGINFO tells which of the two handler fields was filled in, so it must be tested before
  // either is called.
  if (g_previousAbortAction.sa_flags & SA_SIGINFO) {
    if (g_previousAbortAction.sa_sigaction) g_previousAbortAction.sa_sigaction(signal, info, machine);
  } else if (g_previousAbortAction.sa_handler != SIG_DFL && g_previousAbortAction.sa_handler != SIG_IGN) {
    g_previousAbortAction.sa_handler(signal);
  }
  // The default action follows in abort() itself once the handler returns.
}

void OnAbortSignal(int signal, siginfo_t* info, void* machine) {
  platform::AbortSignalHandler handler = g_abortHandler.load(std::memory_order_acquire);
  if (handler)
    handler(SIGABRT_COMPAT);
  else
    RunPreviousAbortAction(signal, info, machine);
}

bool AbortActionIsOurs() {
  struct sigaction current {};
  // With a null new action, sigaction reports the current one and changes nothing.
  return sigaction(SIGABRT, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
         current.sa_sigaction == OnAbortSignal;
}

}  // namespace

_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler pNew) {
  return g_invalidParameterHandler.exchange(pNew, std::memory_order_acq_rel);
}

_invalid_parameter_handler _get_invalid_parameter_handler() {
  return g_invalidParameterHandler.load(std::memory_order_acquire);
}

void _invalid_parameter(const WCHAR* expression, const WCHAR* function, const WCHAR* file, unsigned int line,
                        uintptr_t reserved) {
  _invalid_parameter_handler handler = _get_invalid_parameter_handler();
  if (handler)
    handler(expression, function, file, line, reserved);
  else
    abort();
}

namespace platform {

AbortSignalHandler SetAbortSignalHandler(AbortSignalHandler handler) {
  std::lock_guard<std::mutex> guard(g_abortLock);
  // The handler is swapped before the signal action changes, so a SIGABRT that arrives during
  // removal finds null and goes on to the previous action.
  AbortSignalHandler previous = g_abortHandler.exchange(handler, std::memory_order_acq_rel);
  if (handler && !g_abortActionTaken) {
    struct sigaction ours {};
    ours.sa_sigaction = OnAbortSignal;
    ours.sa_flags = SA_SIGINFO;
    sigemptyset(&ours.sa_mask);
    // A failed call leaves the flag false, so the next non-null handler tries again.
    g_abortActionTaken = sigaction(SIGABRT, &ours, &g_previousAbortAction) == 0;
  } else if (!handler && g_abortActionTaken) {
    // Someone who took the signal after us keeps it.
    if (AbortActionIsOurs()) sigaction(SIGABRT, &g_previousAbortAction, nullptr);
    g_abortActionTaken = false;
  }
  return previous;
}

}  // namespace platform
