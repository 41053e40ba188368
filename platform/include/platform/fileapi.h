// Files through handles: CreateFileW, WriteFile, ReadFile. A handle is a kernel object that owns one
// file descriptor; CloseHandle closes it. Files made here are owner-only (0600), as a user's own
// folder gives them on Windows. Sharing modes are accepted and not enforced.
#pragma once

#include "platform/kernel.h"
#include "platform/paths.h"  // FILE_ATTRIBUTE_*

#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#ifndef ERROR_FILE_EXISTS
#define ERROR_FILE_EXISTS 80L
#endif
#ifndef ERROR_ALREADY_EXISTS
#define ERROR_ALREADY_EXISTS 183L
#endif

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// INVALID_HANDLE_VALUE on failure, with the reason in GetLastError. CREATE_ALWAYS and OPEN_ALWAYS on
// an existing file answer ERROR_ALREADY_EXISTS in GetLastError, as Windows does.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Overlapped I/O is not offered (lpOverlapped must be null).
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);

namespace platform {

// The descriptor of a file handle (owned by the handle), or -1.
int FileDescriptorOf(HANDLE file);

}  // namespace platform
