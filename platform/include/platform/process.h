// Processes: launch as a token's user, process handles, termination and exit codes. A process
// handle is a kernel object, signalled when the process has ended.
#pragma once

#include "platform/kernel.h"
#include "platform/types.h"

#define PROCESS_TERMINATE 0x0001
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define PROCESS_ALL_ACCESS 0x001FFFFF

#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define IDLE_PRIORITY_CLASS 0x00000040
#define HIGH_PRIORITY_CLASS 0x00000080
#define REALTIME_PRIORITY_CLASS 0x00000100
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_NO_WINDOW 0x08000000

#ifndef ERROR_INVALID_ENVIRONMENT
#define ERROR_INVALID_ENVIRONMENT 1805L
#endif

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Starts the program as the token's user (a caller that is not root may only start its own user's
// programs): a new session, the user's groups and IDs, the given environment block (UTF-16 with
// CREATE_UNICODE_ENVIRONMENT, else narrow; null: the caller's) and current folder (null: the
// caller's). lpApplicationName is the program; lpCommandLine, when given, is split by the Windows
// rules into the argument vector (else the program path alone is argument 0). Inherited handles,
// desktops and console flags have no effect. hThread is a second handle to the process.
BOOL CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                          LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                          BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                          LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                          LPPROCESS_INFORMATION lpProcessInformation);
// ERROR_INVALID_PARAMETER when no such process exists.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// The pseudo handle of the calling process, as on Windows.
inline HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

// Kills the process (SIGKILL); uExitCode becomes its exit code. The calling process
// (GetCurrentProcess()) ends at once with the low byte of uExitCode as its exit status.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
// The nice value of the process: idle 19, below normal 5, normal 0, above normal -5, high -10,
// real time -20 (raising it needs the privilege, else ERROR_ACCESS_DENIED).
BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass);
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// The kernel-object handles open in the calling process's handle table (files are descriptors and
// not counted). Only GetCurrentProcess() is answered; another handle is ERROR_INVALID_HANDLE.
BOOL GetProcessHandleCount(HANDLE hProcess, PDWORD pdwHandleCount);
DWORD GetProcessId(HANDLE Process);
