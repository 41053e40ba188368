// Structured exceptions over POSIX signals. SIGSEGV, SIGBUS, SIGILL and SIGFPE become exceptions
// with their Windows codes (0xC0000005 for an access violation) and are dispatched as Windows does:
// the vectored handlers, then the calling thread's export guards (innermost first), then the
// unhandled-exception filter, and then the action that was set for the signal before this library
// took it over (the host's handler, or the default action that ends the process by the signal).
// RaiseException dispatches the same way; an exception nobody continues ends the process with the
// code as its exit status (the low byte, 255 when that is 0). The signal actions are taken on first
// use of any of these functions and the library is never unloaded, so a hook removed at a module's
// unload leaves only the previous handlers.
#pragma once

#include "platform/kernel.h"
#include "platform/types.h"

#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002u
#define EXCEPTION_BREAKPOINT 0x80000003u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096u
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu
#define EXCEPTION_FLT_DENORMAL_OPERAND 0xC000008Du
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008Fu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093u
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_INT_OVERFLOW 0xC0000095u
#define EXCEPTION_NONCONTINUABLE_EXCEPTION 0xC0000025u

#define EXCEPTION_NONCONTINUABLE 0x1
#define EXCEPTION_MAXIMUM_PARAMETERS 15

// Answers of filters and vectored handlers.
#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

#define CONTEXT_AMD64 0x00100000
#define CONTEXT_CONTROL (CONTEXT_AMD64 | 0x1)
#define CONTEXT_INTEGER (CONTEXT_AMD64 | 0x2)
#define CONTEXT_FULL (CONTEXT_CONTROL | CONTEXT_INTEGER)

// The x86-64 general registers under their Windows names (no floating-point or debug state).
typedef struct _CONTEXT {
  DWORD ContextFlags;
  DWORD EFlags;
  DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip;
} CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS, *LPEXCEPTION_POINTERS;

typedef LONG(WINAPI* PVECTORED_EXCEPTION_HANDLER)(PEXCEPTION_POINTERS ExceptionInfo);
typedef LONG(WINAPI* PTOP_LEVEL_EXCEPTION_FILTER)(PEXCEPTION_POINTERS ExceptionInfo);
typedef PTOP_LEVEL_EXCEPTION_FILTER LPTOP_LEVEL_EXCEPTION_FILTER;

// First (non-zero) handlers run before those added earlier; the result is the handle to remove it
// with, or null when the table of 64 handlers is full.
PVOID AddVectoredExceptionHandler(ULONG First, PVECTORED_EXCEPTION_HANDLER Handler);
ULONG RemoveVectoredExceptionHandler(PVOID Handle);
// Returns the filter set before.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter);
// Returns when a vectored handler, guard or filter answers EXCEPTION_CONTINUE_EXECUTION for a
// continuable exception; otherwise ends the process (see above). nNumberOfArguments above 15 is cut.
void RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags, DWORD nNumberOfArguments,
                    const ULONG_PTR* lpArguments);
// True while a tracer (debugger) is attached to the process.
BOOL IsDebuggerPresent();

// The C runtime's invalid-parameter handler: kept and returned; _invalid_parameter calls it, or
// aborts when none is set. (glibc's own checks, such as fortified string functions, abort instead.)
typedef void (*_invalid_parameter_handler)(const WCHAR* expression, const WCHAR* function, const WCHAR* file,
                                           unsigned int line, uintptr_t reserved);
_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler pNew);
_invalid_parameter_handler _get_invalid_parameter_handler();
void _invalid_parameter(const WCHAR* expression, const WCHAR* function, const WCHAR* file, unsigned int line,
                        uintptr_t reserved);

// The C runtime's abort signal number on Windows.
#define SIGABRT_COMPAT 22

namespace platform {

typedef void (*AbortSignalHandler)(int windowsSignal);
// The C runtime's signal(SIGABRT_COMPAT, handler): the handler runs on SIGABRT with the Windows
// number 22. Null restores the action that was set before the first call. Returns the handler set
// before (null when none was set through this function).
AbortSignalHandler SetAbortSignalHandler(AbortSignalHandler handler);

// The structured-exception frame of an exported function: while one lives on a thread, an
// exception on that thread is shown to its filter after the vectored handlers. The filter's
// EXCEPTION_EXECUTE_HANDLER is taken as EXCEPTION_CONTINUE_SEARCH (there is no unwinding to the frame).
class ExportGuard {
 public:
  explicit ExportGuard(PTOP_LEVEL_EXCEPTION_FILTER filter);
  ~ExportGuard();
  ExportGuard(const ExportGuard&) = delete;
  ExportGuard& operator=(const ExportGuard&) = delete;

  PTOP_LEVEL_EXCEPTION_FILTER filter() const { return filter_; }
  ExportGuard* outer() const { return outer_; }

 private:
  PTOP_LEVEL_EXCEPTION_FILTER filter_;
  ExportGuard* outer_;
};

// Whether the calling thread runs inside an export guard.
bool InsideExportGuard();

}  // namespace platform
