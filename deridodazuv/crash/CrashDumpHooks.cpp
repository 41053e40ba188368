/*
 * Writes minidumps of the running process when it crashes, aborts or is asked for a hang dump.
 * EnableAutoDump installs a vectored exception handler and three hooks; the hooks write nothing
 * themselves but raise a private exception whose parameters name the dump kinds and the folder.
 * The handler receives it with the thread's exception pointers and passes both to WriteAutoDumps,
 * so the handler must be installed for a request to give a dump. OnHandleCrash takes a separate
 * path through GuardDump, which writes one dump per process.
 */
#include "deridodazuv/crash/CrashDumpHooks.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

#include "deridodazuv/base/AnsiPath.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/logger/LogPaths.h"
#include "platform/fileapi.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/window.h"

namespace deridodazuv {
namespace {

// One above kCppThrow, so the handler can tell a request for a dump from an ordinary C++ throw.
constexpr DWORD kDumpRequest = 0xE06D7364;
constexpr DWORD kCppThrow = 0xE06D7363;
constexpr DWORD kThreadName = 0x406D1388;
constexpr DWORD kDebugText = 0x40010006;

struct DumpKind {
  // Tested against a request's mask: 4 selects only "full", while 5 would write "mini" and "full".
  ULONG_PTR bit;
  const char* text;
  DWORD type;
};
const DumpKind kDumpKinds[] = {
    {1, "mini", 0x40},
    {2, "simple", 0x30201},
    {4, "full", 0x20002},
};

std::atomic<bool> g_autoDumpEnabled{false};
std::atomic<bool> g_crashDumpWritten{false};

// Text written with one system call, as the hooks may run in a signal handler.
void Say(const char* text) {
  ssize_t written = write(STDOUT_FILENO, text, strlen(text));
  (void)written;
}

void RaiseDumpRequest(ULONG_PTR dumpTypes, ULONG_PTR hangFlag, const char* reason) {
  // The handler reads the first two by position, so their order must match its use of
  // ExceptionInformation. The reason travels along for whoever inspects the exception.
  const ULONG_PTR parameters[3] = {dumpTypes, hangFlag, reinterpret_cast<ULONG_PTR>(reason)};
  RaiseException(kDumpRequest, 0, 3, parameters);
}

std::string HostFileName() {
  WCHAR path[518] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, 518);
  if (length == 0) return "unknown";
  std::u16string full(path, length);
  // Either separator ends the folder part: "/opt/suite/host" gives "host". A path without one is
  // used whole.
  size_t cut = full.find_last_of(u"\\/");
  std::string name = WideToAnsi(cut == std::u16string::npos ? full : full.substr(cut + 1));
  return name.empty() ? "unknown" : name;
}

HANDLE CreateDumpFile(const std::string& name) {
  std::u16string wide(name.begin(), name.end());
  // CREATE_ALWAYS empties an existing file of that name. The folder is not made here; callers see
  // to it.
  return CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void WriteDump(HANDLE file, PEXCEPTION_POINTERS pointers, MINIDUMP_TYPE type) {
  // Names the calling thread as the one that failed, so this has to run on the thread the pointers
  // belong to. FALSE says that the pointers are valid in this process's own memory.
  MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), pointers, FALSE};
  MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, type, &info, nullptr, nullptr);
}

}  // namespace

void CrashDumpHooks::EnableAutoDump() {
  bool expected = false;
  // Only the call that turns the flag from false to true goes on; later or concurrent calls return
  // without installing the hooks twice.
  if (!g_autoDumpEnabled.compare_exchange_strong(expected, true)) return;
  WriteDebugLog("CrashInspector::EnableAutoDump");
  // The 1 puts this handler first in the chain. It is added before the hooks below because their
  // requests depend on it.
  AddVectoredExceptionHandler(1, VectoredHandler);
  _set_invalid_parameter_handler(InvalidParameterHook);
  std::set_terminate(TerminateHook);
  platform::SetAbortSignalHandler(AbortSignalHook);
}

// Bit 4 asks for the full dump and flag 1 sends it to HangDumps. The request is raised on the
// calling thread, so that thread's state is the one recorded.
void CrashDumpHooks::RequestHangDump() { RaiseDumpRequest(4, 1, nullptr); }

LONG WINAPI CrashDumpHooks::VectoredHandler(PEXCEPTION_POINTERS pointers) {
  if (!pointers || !pointers->ExceptionRecord) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  switch (record.ExceptionCode) {
    // These codes occur in normal running and get no dump.
    case kCppThrow:
    case kThreadName:
    case kDebugText:
      return EXCEPTION_CONTINUE_SEARCH;
    case kDumpRequest:
      // With fewer than two parameters there is no mask and flag to read, so nothing is written.
      if (record.NumberParameters >= 2)
        WriteAutoDumps(record.ExceptionInformation[0], record.ExceptionInformation[1], pointers);
      return EXCEPTION_CONTINUE_SEARCH;
    default:
      // Any other exception gets a mini dump; flag 2 is not 1, so it goes to CrashDumps. A
      // vectored handler runs before frame-based ones, so an exception that code would handle
      // later is dumped too.
      WriteAutoDumps(1, 2, pointers);
      return EXCEPTION_CONTINUE_SEARCH;
  }
}

void CrashDumpHooks::InvalidParameterHook(const WCHAR*, const WCHAR*, const WCHAR*, unsigned int, uintptr_t) {
  RaiseDumpRequest(4, 0, "halt exception");
}

void CrashDumpHooks::TerminateHook() { RaiseDumpRequest(4, 0, "terminated"); }

void CrashDumpHooks::AbortSignalHook(int signal) {
  char text[16];
  // The longest text, "s " with ten digits and the terminator, takes 13 of the 16 bytes; signal 6
  // prints "s 6".
  std::snprintf(text, sizeof(text), "s %u", static_cast<unsigned>(signal));
  Say(text);
  RaiseDumpRequest(4, 0, "terminated");
}

void CrashDumpHooks::WriteAutoDumps(ULONG_PTR dumpTypes, ULONG_PTR hangFlag, PEXCEPTION_POINTERS pointers) {
  const char* folder = hangFlag == 1 ? "HangDumps" : "CrashDumps";
  MakeDirectories(folder);
  // The time is taken once, so the dumps of one request share the same date and time in their
  // names.
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  for (const DumpKind& kind : kDumpKinds)
    if (dumpTypes & kind.bit)
      WriteMiniDump(DumpFileName(folder, local, kind.text), pointers, static_cast<MINIDUMP_TYPE>(kind.type));
}

std::string CrashDumpHooks::DumpFileName(const char* folder, const struct tm& local, const char* kind) {
  char name[260];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 202401. Thread id and tick
  // count tell apart dumps made within the same second.
  std::snprintf(name, sizeof(name), "%s\\%s_%04u%02u%02u_%02u%02u%02u_%u_%u_%s.dmp.log", folder,
                HostFileName().c_str(), static_cast<unsigned>(local.tm_year + 1900),
                static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                static_cast<unsigned>(local.tm_sec), GetCurrentThreadId(), GetTickCount(), kind);
  return name;
}

void CrashDumpHooks::WriteMiniDump(const std::string& name, PEXCEPTION_POINTERS pointers, MINIDUMP_TYPE type) {
  HANDLE file = CreateDumpFile(name);
  // A file that cannot be created skips this kind only; the caller's loop still tries the next.
  if (file == INVALID_HANDLE_VALUE) return;
  WriteDump(file, pointers, type);
  CloseHandle(file);
}

void CrashDumpHooks::GuardDump(PEXCEPTION_POINTERS pointers) {
  // exchange returns the earlier value, so the first caller proceeds and a second one, such as a
  // crash during the dump itself, ends the process here.
  if (g_crashDumpWritten.exchange(true)) TerminateProcess(GetCurrentProcess(), 0xFFFFFFFF);
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char name[260];
  std::snprintf(name, sizeof(name), "CrashDumps\\dump-%s-%u-%u-%u-%u-%u-%u-%u-%u.dmp", "unknown", 0u,
                static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec), GetCurrentThreadId());
  HANDLE file = CreateDumpFile(name);
  if (file == INVALID_HANDLE_VALUE) {
    // The folder is made only after the first attempt fails, then creation is tried once more.
    CreateDirectoryW(u"CrashDumps", nullptr);
    file = CreateDumpFile(name);
  }
  char text[320];
  std::snprintf(text, sizeof(text), "\nServer has crashed.\n\nCreating crash dump file %s\n", name);
  Say(text);
  if (file == INVALID_HANDLE_VALUE) {
    MessageBoxW(nullptr, u"Could not open crash dump file.", u"Crash dump error.", MB_OK);
  } else {
    WriteDump(file, pointers, MiniDumpWithIndirectlyReferencedMemory);
    CloseHandle(file);
  }
  SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS);
}

LONG WINAPI OnHandleCrash(PEXCEPTION_POINTERS pointers) {
  WriteDebugLog("OnHandleCrash");
  CrashDumpHooks::GuardDump(pointers);
  // Lets the search for a handler go on, so the crash is recorded but not treated as handled.
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace deridodazuv
