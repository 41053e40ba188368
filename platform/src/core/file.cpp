/*
 * Implements opening, writing and reading of host files behind Windows-style handles. CreateFileW
 * turns the access and disposition into open flags, opens the host path and wraps the descriptor
 * in a FileObject in the handle table. WriteFile and ReadFile get the descriptor back through
 * FileDescriptorOf and report failures as a last error translated from errno.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "kernel_object.h"
#include "kernel_text.h"
#include "platform/fileapi.h"
#include "platform/lasterror.h"
#include "platform/paths.h"

namespace platform {
namespace {

// An open file; never signalled.
class FileObject : public kernel::KernelObject {
 public:
  // Takes ownership of the descriptor, which is closed with the object, so nobody else may close
  // it.
  explicit FileObject(int fd) : fd_(fd) {}
  ~FileObject() override { ::close(fd_); }
  kernel::Take TryTake() override { return kernel::Take::kNo; }
  bool Ready() override { return false; }
  int Descriptor() const { return fd_; }

 private:
  int fd_;
};

int OpenFlags(DWORD access, DWORD disposition, bool* ok) {
  *ok = true;
  int flags = O_CLOEXEC;
  bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
  // With neither generic bit set the file is opened read-only. GENERIC_WRITE with CREATE_ALWAYS
  // gives O_CLOEXEC, O_WRONLY, O_CREAT and O_TRUNC.
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS: return flags | O_CREAT | O_TRUNC;
    case OPEN_EXISTING: return flags;
    case OPEN_ALWAYS: return flags | O_CREAT;
    case TRUNCATE_EXISTING: return flags | O_TRUNC;
    default: *ok = false; return 0;
  }
}

}  // namespace

// Gives -1 when the handle doesn't lead to a FileObject; the callers turn that into
// ERROR_INVALID_HANDLE.
int FileDescriptorOf(HANDLE file) {
  auto object = kernel::FindHandleAs<FileObject>(file);
  return object ? object->Descriptor() : -1;
}

}  // namespace platform

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD, HANDLE) {
  try {
    bool ok = false;
    int flags = platform::OpenFlags(dwDesiredAccess, dwCreationDisposition, &ok);
    if (!lpFileName || !*lpFileName || !ok) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    std::string path = platform::HostPath(platform::text::Utf16ToUtf8(lpFileName));
    // Has to be asked before the open, which may itself create the file.
    bool existed = ::access(path.c_str(), F_OK) == 0;
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) {
      SetLastError(platform::Win32ErrorFromErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = platform::kernel::AddHandle(std::make_shared<platform::FileObject>(fd));
    // These two dispositions succeed whether or not the file was there, so the last error tells
    // the caller which it was, even though the handle is valid.
    bool reports = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
    SetLastError(reports && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  int fd = platform::FileDescriptorOf(hFile);
  if (fd < 0 || lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite)) {
    // A bad handle takes precedence over a bad argument. Overlapped requests are refused, and a
    // null buffer passes only with a count of 0.
    SetLastError(fd < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char* bytes = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  // One write may take fewer bytes than asked: for 10 bytes, results of 6 and then 4 take done to
  // 6 and to 10. A count of 0 skips the loop and succeeds.
  while (done < nNumberOfBytesToWrite) {
    ssize_t n = ::write(fd, bytes + done, nNumberOfBytesToWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetLastError(n < 0 ? platform::Win32ErrorFromErrno(errno) : ERROR_WRITE_FAULT);
      // The bytes written before the failure are still reported.
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  int fd = platform::FileDescriptorOf(hFile);
  if (fd < 0 || lpOverlapped || (!lpBuffer && nNumberOfBytesToRead)) {
    SetLastError(fd < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ssize_t n;
  // Retries only when a signal interrupted the read. A short read is a success, and end of file is
  // TRUE with a count of 0.
  do n = ::read(fd, lpBuffer, nNumberOfBytesToRead);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetLastError(platform::Win32ErrorFromErrno(errno));
    return FALSE;
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(n);
  return TRUE;
}
