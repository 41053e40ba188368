// Structured exceptions over signals: codes, the order of the search, chaining to the host's
// handler and the default action. Every case runs in a child process (death tests).
#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/crashdump.h"

namespace {

// Each death test starts a fresh process, so signal actions taken by earlier tests do not leak in.
class FreshChildren : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary again for a death test, and the child repeats the
  // test body up to the EXPECT_EXIT it was started for. Statements placed before that macro
  // therefore run in the child as well.
  void SetUp() override { ::testing::GTEST_FLAG(death_test_style) = "threadsafe"; }
};
using ExceptionDispatch = FreshChildren;
using RaiseExceptionTest = FreshChildren;
using RuntimeHooks = FreshChildren;

// Handlers take no user data, so they share their results with the checks through these globals.
// g_trail gains one letter for each handler that ran, which makes the call order a plain string
// comparison.
sigjmp_buf g_hostJump;
std::string g_trail;
EXCEPTION_RECORD g_seen;

// Jumps out instead of returning, because returning from a hardware fault would run the same
// faulting instruction again.
void HostHandler(int) { siglongjmp(g_hostJump, 1); }

void TakeSignal(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// Copies the record by value so the check can still read it after siglongjmp has left the
// handlers. Continuing the search lets later handlers run too.
LONG WINAPI Record(PEXCEPTION_POINTERS pointers) {
  g_seen = *pointers->ExceptionRecord;
  g_trail += "v";
  return EXCEPTION_CONTINUE_SEARCH;
}
// The comma operator appends the letter first and then yields the disposition.
LONG WINAPI FirstVectored(PEXCEPTION_POINTERS) { return g_trail += "1", EXCEPTION_CONTINUE_SEARCH; }
LONG WINAPI LastVectored(PEXCEPTION_POINTERS) { return g_trail += "2", EXCEPTION_CONTINUE_SEARCH; }
// Asks for its handler to run, yet the search order test still expects the filter and the host
// after this guard.
LONG WINAPI OuterGuard(PEXCEPTION_POINTERS) { return g_trail += "o", EXCEPTION_EXECUTE_HANDLER; }
LONG WINAPI InnerGuard(PEXCEPTION_POINTERS) { return g_trail += "i", EXCEPTION_CONTINUE_SEARCH; }
LONG WINAPI Unhandled(PEXCEPTION_POINTERS) { return g_trail += "u", EXCEPTION_CONTINUE_SEARCH; }
LONG WINAPI Resume(PEXCEPTION_POINTERS) { return EXCEPTION_CONTINUE_EXECUTION; }
LONG WINAPI SayFilter(PEXCEPTION_POINTERS pointers) {
  fprintf(stderr, "filter %08X\n", pointers->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Faults on purpose, past the sanitizer's checks.
__attribute__((noipa, no_sanitize("undefined"))) void WriteNull() {
  // Without volatile the compiler may drop the store, and then no fault would occur.
  volatile int* p = nullptr;
  *p = 1;
}

// Volatile operands keep the division from being folded at compile time, so Divide(1, 0) really
// traps.
__attribute__((noipa, no_sanitize("undefined"))) int Divide(volatile int a, volatile int b) { return a / b; }

// Runs the fault under the host's handler; exits 0 when the handler ran and check() holds.
// The host's handler must be set before ours is installed.
template <class Fault, class Check>
void CatchInHost(Fault fault, Check check) {
  // The first pass returns 0 and runs the fault; HostHandler then jumps back here with 1 and the
  // check runs. The second argument saves the signal mask, so the jump also unblocks the signal
  // being handled. Exit code 3 means that the fault returned, 4 that the check failed.
  if (sigsetjmp(g_hostJump, 1) == 0) {
    fault();
    _exit(3);
  }
  _exit(check() ? 0 : 4);
}

TEST_F(ExceptionDispatch, SignalsBecomeWindowsCodesAndReachTheHostHandlerAfterwards) {
  // Lambdas without captures convert to plain function pointers, so the table can hold them.
  struct Case {
    int signal;
    void (*fault)();
    DWORD code;
  } cases[] = {
      {SIGSEGV, [] { WriteNull(); }, EXCEPTION_ACCESS_VIOLATION},
      {SIGFPE, [] { Divide(1, 0); }, EXCEPTION_INT_DIVIDE_BY_ZERO},
      {SIGILL, [] { __builtin_trap(); }, EXCEPTION_ILLEGAL_INSTRUCTION},
  };
  for (const Case& c : cases) {
    // Each case needs its own child, since the signal actions, the handler list and g_trail would
    // otherwise carry over to the next one.
    EXPECT_EXIT(
        {
          TakeSignal(c.signal, HostHandler);  // the host's handler comes first, ours chains to it
          AddVectoredExceptionHandler(1, Record);
          CatchInHost(c.fault, [&] { return g_seen.ExceptionCode == c.code && g_trail == "v"; });
        },
        ::testing::ExitedWithCode(0), "")
        << std::hex << c.code;
  }
}

TEST_F(ExceptionDispatch, AccessViolationCarriesTheWriteFlagAndAddress) {
  EXPECT_EXIT(
      {
        TakeSignal(SIGSEGV, HostHandler);
        AddVectoredExceptionHandler(0, Record);
        CatchInHost([] { WriteNull(); }, [] {
          // Parameter 0 is 1 for a write and parameter 1 is the data address, here 0.
          // ExceptionAddress is the faulting instruction instead, so it is not null.
          return g_seen.NumberParameters == 2 && g_seen.ExceptionInformation[0] == 1 &&
                 g_seen.ExceptionInformation[1] == 0 && g_seen.ExceptionAddress != nullptr;
        });
      },
      ::testing::ExitedWithCode(0), "");
}

// A first argument of 0 appends a vectored handler and 1 puts it in front, so the two calls give
// "12" although the last one is added first. The removed Record would have added a "v". Guards run
// from the innermost outwards, giving "i" then "o", and the filter adds "u" before the host's
// handler jumps out.
TEST_F(ExceptionDispatch, SearchOrderIsVectoredThenGuardsThenFilterThenHost) {
  EXPECT_EXIT(
      {
        TakeSignal(SIGSEGV, HostHandler);
        AddVectoredExceptionHandler(0, LastVectored);
        AddVectoredExceptionHandler(1, FirstVectored);
        PVOID removed = AddVectoredExceptionHandler(1, Record);
        RemoveVectoredExceptionHandler(removed);
        SetUnhandledExceptionFilter(Unhandled);
        platform::ExportGuard outer(OuterGuard);
        platform::ExportGuard inner(InnerGuard);
        if (!platform::InsideExportGuard()) _exit(5);
        CatchInHost([] { WriteNull(); }, [] { return g_trail == "12iou"; });
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ExceptionDispatch, WithoutAHostHandlerTheProcessDiesByTheSignalAfterTheFilter) {
  // TakeSignal is not called here, so the default action ends the child. The stderr match proves
  // that the filter ran before that.
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(SayFilter);
        WriteNull();
      },
      ::testing::KilledBySignal(SIGSEGV), "filter C0000005");
}

TEST_F(ExceptionDispatch, SetUnhandledExceptionFilterReturnsThePreviousFilter) {
  EXPECT_EQ(SetUnhandledExceptionFilter(Unhandled), nullptr);
  // Passing null returns the old filter and also clears it, so this process is left without one
  // for later tests.
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), &Unhandled);
  EXPECT_EQ(RemoveVectoredExceptionHandler(nullptr), 0u);
  EXPECT_EQ(AddVectoredExceptionHandler(1, nullptr), nullptr);
}

TEST_F(ExceptionDispatch, AGuardLeftBehindStopsMarkingTheThread) {
  {
    // The inner scope matters: the guard's destructor must run before the thread is asked again.
    platform::ExportGuard guard(InnerGuard);
    EXPECT_TRUE(platform::InsideExportGuard());
  }
  EXPECT_FALSE(platform::InsideExportGuard());
}

void RaiseDumpRequest() {
  const ULONG_PTR arguments[3] = {4, 1, 0};
  RaiseException(0xE06D7364, 0, 3, arguments);
}

// Record is put in front and passes the search on to Resume, which continues execution. Only then
// does RaiseException return and let the child reach its own check.
TEST_F(RaiseExceptionTest, AResumedContinuableExceptionReturnsWithItsParameters) {
  EXPECT_EXIT(
      {
        AddVectoredExceptionHandler(1, Record);
        AddVectoredExceptionHandler(0, Resume);
        RaiseDumpRequest();
        bool ok = g_seen.ExceptionCode == 0xE06D7364 && g_seen.NumberParameters == 3 &&
                  g_seen.ExceptionInformation[0] == 4 && g_seen.ExceptionInformation[1] == 1;
        _exit(ok ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RaiseExceptionTest, AnExceptionNobodyContinuesEndsTheProcessWithItsCode) {
  // An exit status keeps only the low eight bits, so 0xE06D7364 is seen as 0x64. A status of 0
  // would mean that RaiseException had returned.
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(SayFilter);
        RaiseException(0xE06D7364, 0, 0, nullptr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0x64), "filter E06D7364");
  // Resume asks to continue, but the noncontinuable flag forbids it. The low byte of 0xC0000100 is
  // 0, which would look like success, so 0xFF is expected instead.
  EXPECT_EXIT(
      {
        AddVectoredExceptionHandler(0, Resume);
        RaiseException(0xC0000100, EXCEPTION_NONCONTINUABLE, 0, nullptr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0xFF), "");
}

int g_abortSignal = 0;
// Exit codes 7 and 8 tell whether the hook received the Windows number or some other one.
void AbortHook(int signal) {
  g_abortSignal = signal;
  _exit(signal == SIGABRT_COMPAT ? 7 : 8);
}
void InvalidParameterHook(const WCHAR*, const WCHAR*, const WCHAR*, unsigned int line, uintptr_t) {
  _exit(static_cast<int>(line));
}

TEST_F(RuntimeHooks, AbortMeetsTheHookWithTheWindowsNumberAndTheOldActionAfterRemoval) {
  EXPECT_EXIT(
      {
        platform::SetAbortSignalHandler(AbortHook);
        abort();
      },
      ::testing::ExitedWithCode(7), "");
  // Each setter call returns the previous hook. Once null removes AbortHook, abort() must end the
  // child by SIGABRT again.
  EXPECT_EXIT(
      {
        if (platform::SetAbortSignalHandler(AbortHook) != nullptr) _exit(4);
        if (platform::SetAbortSignalHandler(nullptr) != &AbortHook) _exit(5);
        abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(RuntimeHooks, InvalidParameterHandlerIsKeptAndCalled) {
  // Installed outside EXPECT_EXIT, yet present in the child, which repeats these lines before it
  // reaches the death statement.
  EXPECT_EQ(_set_invalid_parameter_handler(InvalidParameterHook), nullptr);
  EXPECT_EQ(_get_invalid_parameter_handler(), &InvalidParameterHook);
  EXPECT_EXIT(_invalid_parameter(u"x", u"f", u"file", 9, 0), ::testing::ExitedWithCode(9), "");
  EXPECT_EQ(_set_invalid_parameter_handler(nullptr), &InvalidParameterHook);
  EXPECT_EXIT(_invalid_parameter(nullptr, nullptr, nullptr, 0, 0), ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(RuntimeHooks, NoDebuggerIsAttachedToTheTests) { EXPECT_FALSE(IsDebuggerPresent()); }

}  // namespace
