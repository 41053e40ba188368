// Process snapshots from /proc. A process's name is the base name of its executable link (for
// processes whose link cannot be read, of its first argument, else its command name).
#pragma once

#include <string>

#include "platform/kernel.h"
#include "platform/types.h"

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#define TH32CS_SNAPPROCESS 0x00000002

#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24L
#endif

typedef struct tagPROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
} PROCESSENTRY32W, *PPROCESSENTRY32W, *LPPROCESSENTRY32W;

// Only TH32CS_SNAPPROCESS is supported; INVALID_HANDLE_VALUE on failure.
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
// dwSize must be at least sizeof(PROCESSENTRY32W); ERROR_NO_MORE_FILES after the last entry.
BOOL Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe);
BOOL Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe);

namespace platform {

// The user ID that owns a process.
bool ProcessOwnerId(DWORD pid, DWORD* uid);
// Whether a process of that executable name (ANSI, compared exactly, case included) exists.
bool ProcessNameRunning(const std::string& name);

}  // namespace platform
