/*
 * Writes a minidump when an exception goes unhandled and then lets the earlier filter decide. The
 * filter is set once; it runs inside the failing process and names the dump by local time to the
 * second, so another dump in the same second and folder replaces the first.
 */
#include "certactivex/module/CrashDump.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/crashdump.h"
#include "platform/clock.h"
#include "platform/dbghelp.h"
#include "platform/fileapi.h"
#include "platform/module.h"
#include "platform/process.h"

namespace certactivex {

namespace {

std::mutex g_lock;
bool g_installed = false;
// Atomic because the filter reads it without taking g_lock.
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_previous{nullptr};

LONG WINAPI WriteCrashDumpFilter(EXCEPTION_POINTERS* pointers) {
  if (!IsDebuggerPresent()) WriteCrashDump(pointers);
  // The filter this one replaced sees the exception too.
  LPTOP_LEVEL_EXCEPTION_FILTER previous = g_previous.load();
  if (previous) return previous(pointers);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int WriteCrashDump(EXCEPTION_POINTERS* pointers) {
  HMODULE dbghelp = LoadLibraryW(u"DbgHelp.dll");
  if (!dbghelp) return -1;
  auto write = reinterpret_cast<MINIDUMPWRITEDUMP>(GetProcAddress(dbghelp, "MiniDumpWriteDump"));
  if (!write) {
    FreeLibrary(dbghelp);
    return -1;
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char narrow[260];
  std::snprintf(narrow, sizeof narrow, "%s-%04d%02d%02d-%02d%02d%02d.dmp", "DumpFile", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  WCHAR name[260] = {};
  // The name is plain ASCII, so widening it character by character is enough; the zeroed rest of
  // the array ends the text.
  for (size_t i = 0; narrow[i] && i + 1 < 260; ++i) name[i] = static_cast<WCHAR>(narrow[i]);
  HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    FreeLibrary(dbghelp);
    return -1;
  }
  // FALSE means that pointers is an address in this same process.
  MINIDUMP_EXCEPTION_INFORMATION exception{GetCurrentThreadId(), pointers, FALSE};
  write(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpWithDataSegs, pointers ? &exception : nullptr,
        nullptr, nullptr);
  CloseHandle(file);
  FreeLibrary(dbghelp);
  return 1;
}

void InstallCrashDumpFilter() {
  std::lock_guard<std::mutex> guard(g_lock);
  // A second installation would get this filter back as the previous one, and it would then call
  // itself without end.
  if (g_installed) return;
  g_previous = SetUnhandledExceptionFilter(WriteCrashDumpFilter);
  g_installed = true;
}

}  // namespace certactivex
