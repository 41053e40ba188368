// Files as kernel handles: CreateFile, ReadFile, WriteFile, CloseHandle. A file handle carries its
// descriptor, so code that runs in a signal handler can reach it without a lock. Paths follow
// platform/paths.h; device interface paths open device files (platform/devio.h) while the HID
// library is loaded. Sharing modes are accepted and not enforced; a new file gets mode 0666 less the
// umask, as open(2) gives it.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "platform/paths.h"
#include "platform/types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#ifndef ERROR_FILE_NOT_FOUND
#define ERROR_FILE_NOT_FOUND 2L
#endif
#ifndef ERROR_PATH_NOT_FOUND
#define ERROR_PATH_NOT_FOUND 3L
#endif

#define FILE_FLAG_OVERLAPPED 0x40000000u

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;      // completion status: 0, or ERROR_OPERATION_ABORTED / ERROR_GEN_FAILURE
  ULONG_PTR InternalHigh;  // bytes moved
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;           // set when the request completes
} OVERLAPPED, *LPOVERLAPPED;

// CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed with ERROR_ALREADY_EXISTS as last error.
// Overlapped I/O on a host file is not supported (a non-null lpOverlapped fails with
// ERROR_NOT_SUPPORTED); device files take it (platform/devio.h).
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);

namespace platform {

// File handles: a tag in the high bits and the descriptor in the low 32 bits.
constexpr uintptr_t kFileHandleTag = 0x7F1E000000000000ull;
constexpr uintptr_t kFileHandleTagMask = 0xFFFF000000000000ull;

inline HANDLE FileHandleFromDescriptor(int fd) {
  return reinterpret_cast<HANDLE>(kFileHandleTag | static_cast<uint32_t>(fd));
}
// The descriptor of a file handle, or -1 for any other value. Async-signal-safe.
inline int FileDescriptor(HANDLE handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if ((value & kFileHandleTagMask) != kFileHandleTag) return -1;
  return static_cast<int>(static_cast<uint32_t>(value));
}

}  // namespace platform
