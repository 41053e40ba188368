// Fatal signals and RaiseException as structured exceptions: the vectored handlers, the thread's
// export guards, the unhandled-exception filter, then the signal's previous action.
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/crashdump.h"

namespace platform {
namespace crash {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kFatalSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);
// Parallel to kFatalSignals: entry i holds the action that signal i had before
// InstallSignalActions replaced it.
struct sigaction g_previous[kFatalSignalCount];
std::once_flag g_installOnce;

// Windows code of a signal and its si_code; kAnyCode rows match every code of their signal.
constexpr int kAnyCode = -100000;
struct CodeRow {
  int signal;
  int siCode;
  DWORD code;
};
// The first matching row wins, so a kAnyCode row must come after the specific rows of its signal.
// Placed first, the SIGBUS one would hide BUS_ADRALN.
constexpr CodeRow kCodeRows[] = {
    {SIGSEGV, kAnyCode, EXCEPTION_ACCESS_VIOLATION},
    {SIGBUS, BUS_ADRALN, EXCEPTION_DATATYPE_MISALIGNMENT},
    {SIGBUS, kAnyCode, EXCEPTION_IN_PAGE_ERROR},
    {SIGILL, ILL_PRVOPC, EXCEPTION_PRIV_INSTRUCTION},
    {SIGILL, ILL_PRVREG, EXCEPTION_PRIV_INSTRUCTION},
    {SIGILL, kAnyCode, EXCEPTION_ILLEGAL_INSTRUCTION},
    {SIGFPE, FPE_INTDIV, EXCEPTION_INT_DIVIDE_BY_ZERO},
    {SIGFPE, FPE_INTOVF, EXCEPTION_INT_OVERFLOW},
    {SIGFPE, FPE_FLTDIV, EXCEPTION_FLT_DIVIDE_BY_ZERO},
    {SIGFPE, FPE_FLTOVF, EXCEPTION_FLT_OVERFLOW},
    {SIGFPE, FPE_FLTUND, EXCEPTION_FLT_UNDERFLOW},
    {SIGFPE, FPE_FLTRES, EXCEPTION_FLT_INEXACT_RESULT},
    {SIGFPE, FPE_FLTSUB, EXCEPTION_ARRAY_BOUNDS_EXCEEDED},
    {SIGFPE, kAnyCode, EXCEPTION_FLT_INVALID_OPERATION},
};

DWORD CodeOf(int signal, int siCode) {
  for (const CodeRow& row : kCodeRows)
    if (row.signal == signal && (row.siCode == kAnyCode || row.siCode == siCode)) return row.code;
  // Each signal in kFatalSignals has a kAnyCode row, so this is reached only for a signal outside
  // that list.
  return EXCEPTION_ACCESS_VIOLATION;
}

// Vectored handlers: added and removed under a lock, read from signal handlers without one.
constexpr int kVectoredSlots = 64;
// A null handler marks a free slot, and the slot's address is the handle given to the caller.
// Lower order values run earlier.
struct VectoredSlot {
  std::atomic<PVECTORED_EXCEPTION_HANDLER> handler{nullptr};
  std::atomic<long> order{0};
};
VectoredSlot g_slots[kVectoredSlots];
std::mutex g_slotLock;
// Both counters are guarded by g_slotLock. Handlers added at the front count down and the others
// count up: adding A last, then B first, then C first gives 1, -1 and -2, so they run as C, B, A.
long g_firstOrder = 0;
long g_lastOrder = 0;

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_unhandledFilter{nullptr};

// The initial-exec model reads the variable at a fixed offset from the thread pointer, with no
// lazy allocation, which matters because signal handlers read it.
__thread ExportGuard* t_innermostGuard __attribute__((tls_model("initial-exec"))) = nullptr;
__thread int t_dispatchDepth __attribute__((tls_model("initial-exec"))) = 0;
constexpr int kMaxDispatchDepth = 8;

// Sorts a copy of the slots by insertion into a stack array, since a signal handler must neither
// allocate nor wait for g_slotLock. A handler removed after the copy was taken is still called in
// this pass.
LONG RunVectoredHandlers(PEXCEPTION_POINTERS pointers) {
  struct Entry {
    long order;
    PVECTORED_EXCEPTION_HANDLER handler;
  } entries[kVectoredSlots];
  int count = 0;
  for (VectoredSlot& slot : g_slots) {
    PVECTORED_EXCEPTION_HANDLER handler = slot.handler.load(std::memory_order_acquire);
    if (!handler) continue;
    Entry entry{slot.order.load(std::memory_order_acquire), handler};
    int at = count++;
    while (at > 0 && entries[at - 1].order > entry.order) {
      entries[at] = entries[at - 1];
      --at;
    }
    entries[at] = entry;
  }
  for (int i = 0; i < count; ++i)
    if (entries[i].handler(pointers) == EXCEPTION_CONTINUE_EXECUTION) return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG RunGuards(PEXCEPTION_POINTERS pointers) {
  // Walks from the innermost guard outwards. A guard without a filter is passed over, and the
  // first filter that asks to continue ends the walk.
  for (ExportGuard* guard = t_innermostGuard; guard; guard = guard->outer())
    if (guard->filter() && guard->filter()(pointers) == EXCEPTION_CONTINUE_EXECUTION)
      return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG RunUnhandledFilter(PEXCEPTION_POINTERS pointers) {
  LPTOP_LEVEL_EXCEPTION_FILTER filter = g_unhandledFilter.load(std::memory_order_acquire);
  return filter ? filter(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

// The whole search; EXCEPTION_CONTINUE_EXECUTION when someone resumes the thread.
LONG Dispatch(PEXCEPTION_POINTERS pointers) {
  // A handler that itself raises an exception enters here again on the same thread. At eight
  // nested searches the next one gives up, so the recursion ends instead of using up the stack.
  if (t_dispatchDepth >= kMaxDispatchDepth) return EXCEPTION_CONTINUE_SEARCH;
  ++t_dispatchDepth;
  LONG answer = RunVectoredHandlers(pointers);
  if (answer != EXCEPTION_CONTINUE_EXECUTION) answer = RunGuards(pointers);
  if (answer != EXCEPTION_CONTINUE_EXECUTION) answer = RunUnhandledFilter(pointers);
  --t_dispatchDepth;
  return answer;
}

void ContextFromMachine(const mcontext_t& machine, CONTEXT* context) {
  const greg_t* r = machine.gregs;
  context->ContextFlags = CONTEXT_FULL;
  context->EFlags = static_cast<DWORD>(r[REG_EFL]);
  context->Rax = r[REG_RAX], context->Rcx = r[REG_RCX], context->Rdx = r[REG_RDX], context->Rbx = r[REG_RBX];
  context->Rsp = r[REG_RSP], context->Rbp = r[REG_RBP], context->Rsi = r[REG_RSI], context->Rdi = r[REG_RDI];
  context->R8 = r[REG_R8], context->R9 = r[REG_R9], context->R10 = r[REG_R10], context->R11 = r[REG_R11];
  context->R12 = r[REG_R12], context->R13 = r[REG_R13], context->R14 = r[REG_R14], context->R15 = r[REG_R15];
  context->Rip = r[REG_RIP];
}

// A handler that resumes the thread may have changed its registers.
void ContextToMachine(const CONTEXT& context, mcontext_t* machine) {
  // The kernel reloads these registers when the signal handler returns. A handler that leaves Rip
  // alone makes the faulting instruction run again; one that changes it resumes elsewhere.
  greg_t* r = machine->gregs;
  r[REG_EFL] = context.EFlags;
  r[REG_RAX] = context.Rax, r[REG_RCX] = context.Rcx, r[REG_RDX] = context.Rdx, r[REG_RBX] = context.Rbx;
  r[REG_RSP] = context.Rsp, r[REG_RBP] = context.Rbp, r[REG_RSI] = context.Rsi, r[REG_RDI] = context.Rdi;
  r[REG_R8] = context.R8, r[REG_R9] = context.R9, r[REG_R10] = context.R10, r[REG_R11] = context.R11;
  r[REG_R12] = context.R12, r[REG_R13] = context.R13, r[REG_R14] = context.R14, r[REG_R15] = context.R15;
  r[REG_RIP] = context.Rip;
}

// Bits of the x86 page-fault error code, which Linux passes on in REG_ERR.
constexpr greg_t kPageFaultWrite = 0x2;
constexpr greg_t kPageFaultFetch = 0x10;

void RecordFromSignal(int signal, const siginfo_t* info, const ucontext_t* machine, EXCEPTION_RECORD* record) {
  record->ExceptionCode = CodeOf(signal, info ? info->si_code : 0);
  record->ExceptionFlags = 0;
  // This is the address of the instruction. The data address it touched goes into
  // ExceptionInformation[1] below.
  record->ExceptionAddress = machine ? reinterpret_cast<PVOID>(machine->uc_mcontext.gregs[REG_RIP])
                                     : (info ? info->si_addr : nullptr);
  if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION || record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) {
    greg_t error = machine ? machine->uc_mcontext.gregs[REG_ERR] : 0;
    record->NumberParameters = 2;
    // Windows encodes the access as 0 for a read, 1 for a write and 8 for an execute. An error of
    // 0x6 has the write bit set and gives 1, 0x4 gives 0, and 0x14 has the fetch bit set and gives
    // 8.
    record->ExceptionInformation[0] = (error & kPageFaultFetch) ? 8 : (error & kPageFaultWrite) ? 1 : 0;
    record->ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info ? info->si_addr : nullptr);
  }
}

int IndexOf(int signal) {
  for (int i = 0; i < kFatalSignalCount; ++i)
    if (kFatalSignals[i] == signal) return i;
  return -1;
}

// The action that was set before ours; the default action ends the process by the signal.
void RunPreviousAction(int signal, siginfo_t* info, void* machine) {
  int index = IndexOf(signal);
  const struct sigaction& previous = g_previous[index];
  // SA_SIGINFO tells which of the two handler members is valid, since they may share storage.
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) previous.sa_sigaction(signal, info, machine);
    return;
  }
  // Codes of zero or below mean that a process sent the signal, for example with kill, and such a
  // signal can be ignored. Ignoring a real fault would return to the same instruction and fault
  // again, so that case takes the default action.
  bool sentByProcess = info && info->si_code <= 0;
  if (previous.sa_handler == SIG_IGN && sentByProcess) return;
  if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);  // delivered when the handler returns; a fault would repeat anyway
    return;
  }
  previous.sa_handler(signal);
}

void OnFatalSignal(int signal, siginfo_t* info, void* machine) {
  // The interrupted code may be just about to read errno, so the handlers' own calls must not
  // leave a different value behind.
  int savedErrno = errno;
  auto* context = static_cast<ucontext_t*>(machine);
  EXCEPTION_RECORD record{};
  CONTEXT registers{};
  RecordFromSignal(signal, info, context, &record);
  if (context) ContextFromMachine(context->uc_mcontext, &registers);
  EXCEPTION_POINTERS pointers{&record, &registers};
  if (Dispatch(&pointers) == EXCEPTION_CONTINUE_EXECUTION) {
    if (context) ContextToMachine(registers, &context->uc_mcontext);
  } else {
    RunPreviousAction(signal, info, machine);
  }
  errno = savedErrno;
}

void InstallSignalActions() {
  struct sigaction ours {};
  ours.sa_sigaction = OnFatalSignal;
  // SA_ONSTACK lets the handler run when the normal stack is exhausted, provided the thread has
  // set up an alternate stack; none is set up here.
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  for (int i = 0; i < kFatalSignalCount; ++i) sigaction(kFatalSignals[i], &ours, &g_previous[i]);
}

[[noreturn]] void EndProcess(DWORD code) {
  // An exit status holds eight bits, so 0xC0000005 ends with 5. A code whose low byte is zero ends
  // with 255, as it would otherwise look like success. _exit skips the atexit handlers.
  int status = static_cast<int>(code & 0xFFu);
  _exit(status == 0 ? 0xFF : status);
}

}  // namespace

void EnsureSignalActions() { std::call_once(g_installOnce, InstallSignalActions); }

}  // namespace crash

ExportGuard::ExportGuard(PTOP_LEVEL_EXCEPTION_FILTER filter) : filter_(filter), outer_(nullptr) {
  crash::EnsureSignalActions();
  // Guards form a per-thread list linked through outer_. They must be destroyed on the thread that
  // made them and in reverse order, as scoped objects are, because the destructor simply puts
  // outer_ back as the head.
  outer_ = crash::t_innermostGuard;
  crash::t_innermostGuard = this;
}

ExportGuard::~ExportGuard() { crash::t_innermostGuard = outer_; }

bool InsideExportGuard() { return crash::t_innermostGuard != nullptr; }

}  // namespace platform

using namespace platform::crash;

PVOID AddVectoredExceptionHandler(ULONG First, PVECTORED_EXCEPTION_HANDLER Handler) {
  if (!Handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  EnsureSignalActions();
  std::lock_guard<std::mutex> guard(g_slotLock);
  for (VectoredSlot& slot : g_slots) {
    if (slot.handler.load(std::memory_order_relaxed)) continue;
    // The order is stored before the handler. A signal handler that sees the new handler through
    // its acquire load therefore also sees the order that belongs to it.
    slot.order.store(First ? --g_firstOrder : ++g_lastOrder, std::memory_order_release);
    slot.handler.store(Handler, std::memory_order_release);
    return &slot;
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

ULONG RemoveVectoredExceptionHandler(PVOID Handle) {
  std::lock_guard<std::mutex> guard(g_slotLock);
  for (VectoredSlot& slot : g_slots) {
    // The handle is only compared with slot addresses and never dereferenced, so an unknown one
    // returns 0. Removing the same handle twice also returns 0 while the slot is still free.
    if (&slot != Handle) continue;
    return slot.handler.exchange(nullptr, std::memory_order_acq_rel) ? 1 : 0;
  }
  return 0;
}

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter) {
  EnsureSignalActions();
  // Returns the filter it replaces, so a caller can restore it later. Passing null leaves no
  // filter, and the search then goes on to the signal's previous action.
  return g_unhandledFilter.exchange(lpTopLevelExceptionFilter, std::memory_order_acq_rel);
}

void RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags, DWORD nNumberOfArguments,
                    const ULONG_PTR* lpArguments) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = dwExceptionCode;
  record.ExceptionFlags = dwExceptionFlags & EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = __builtin_return_address(0);
  if (lpArguments) {
    // The count is cut to the size of the record's array. With null lpArguments it stays zero,
    // whatever count was passed.
    record.NumberParameters = nNumberOfArguments < EXCEPTION_MAXIMUM_PARAMETERS ? nNumberOfArguments
                                                                              : EXCEPTION_MAXIMUM_PARAMETERS;
    for (DWORD i = 0; i < record.NumberParameters; ++i) record.ExceptionInformation[i] = lpArguments[i];
  }
  CONTEXT registers{};
  ucontext_t machine;
  if (getcontext(&machine) == 0) ContextFromMachine(machine.uc_mcontext, &registers);
  // getcontext captured a position inside this function, so Rip is set to the return address to
  // agree with ExceptionAddress.
  registers.Rip = reinterpret_cast<DWORD64>(record.ExceptionAddress);
  EXCEPTION_POINTERS pointers{&record, &registers};
  // Returning to the caller takes both a handler that continues and an exception that allows it. A
  // noncontinuable one ends the process whatever the handlers answer.
  if (Dispatch(&pointers) == EXCEPTION_CONTINUE_EXECUTION && !(record.ExceptionFlags & EXCEPTION_NONCONTINUABLE))
    return;
  EndProcess(dwExceptionCode);
}
