/*
 * Opens, reads and writes files through Windows-style handles that stand either for a host
 * descriptor or for a kernel FileObject. Both CreateFile forms go through CreateNamedFile to
 * OpenPath, which offers the path to a registered opener before trying the host file system.
 * WriteFile and ReadFile first look for a FileObject and hand it the whole call; otherwise they
 * work on the descriptor themselves. The opener is process-wide state, kept in an atomic.
 */
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "file_object.h"
#include "kernel_text.h"

namespace {

int OpenFlags(DWORD access, DWORD disposition, bool* ok) {
  *ok = true;
  int flags = O_CLOEXEC;
  // GENERIC_ALL counts as both read and write, so it alone gives O_RDWR. With none of these bits
  // the file is opened read-only.
  bool read = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
  bool write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    // O_EXCL makes the open fail with EEXIST if the path is there, which OpenError reports as
    // ERROR_FILE_EXISTS.
    case CREATE_NEW: return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS: return flags | O_CREAT | O_TRUNC;
    case OPEN_EXISTING: return flags;
    case OPEN_ALWAYS: return flags | O_CREAT;
    case TRUNCATE_EXISTING: return flags | O_TRUNC;
    default: *ok = false; return 0;
  }
}

// Settles the three open failures that get a fixed code here and leaves the rest to the general
// errno table.
DWORD OpenError(int error) {
  if (error == ENOENT) return ERROR_FILE_NOT_FOUND;
  if (error == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  if (error == EEXIST) return ERROR_FILE_EXISTS;
  return platform::Win32ErrorFromErrno(error);
}

HANDLE OpenHostFile(const std::string& windowsPath, DWORD rights, DWORD disposition) {
  bool ok = false;
  int flags = OpenFlags(rights, disposition, &ok);
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string host = platform::HostPath(windowsPath);
  // Looked up before the open, since O_CREAT would make the file exist. For other dispositions it
  // stays false, so a successful open reports ERROR_SUCCESS.
  bool existed = (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) && access(host.c_str(), F_OK) == 0;
  int fd = open(host.c_str(), flags, 0666);
  if (fd < 0) {
    SetLastError(OpenError(errno));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st {};
  // POSIX lets a directory be opened read-only, so the open alone doesn't keep directories out.
  // The descriptor is closed here because no handle will own it.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return platform::FileHandleFromDescriptor(fd);
}

// A function-local static, so it is ready even if another static initializer registers an opener
// early. Null means that none is registered.
std::atomic<platform::kernel::PathOpener>& Opener() {
  static std::atomic<platform::kernel::PathOpener> opener{nullptr};
  return opener;
}

// A path the registered opener serves, else a host file.
HANDLE OpenPath(const std::string& path, DWORD rights, DWORD disposition) {
  if (platform::kernel::PathOpener opener = Opener().load()) {
    // A null result passes the path on to the host. INVALID_HANDLE_VALUE is not null, so an opener
    // can refuse a path with it and no host file is tried. The disposition reaches the opener
    // unchecked, and the rights are not passed to it.
    if (HANDLE handle = opener(path, disposition)) return handle;
  }
  return OpenHostFile(path, rights, disposition);
}

// A null name is a bad parameter and an empty one a missing path, as on Windows.
template <typename Char>
HANDLE CreateNamedFile(const Char* name, DWORD rights, DWORD disposition, std::string (*toUtf8)(const Char*)) {
  // Char is deduced from the name and from the converter, so both must use the same character
  // type.
  if (!name || !*name) {
    SetLastError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return OpenPath(toUtf8(name), rights, disposition);
}

// The descriptor of a read or write, or -1 with the last error set; the count starts at 0.
int TransferDescriptor(HANDLE file, const void* buffer, DWORD bytes, LPDWORD transferred, LPOVERLAPPED overlapped) {
  if (transferred) *transferred = 0;
  int fd = platform::FileDescriptor(file);
  // The first match wins: a bad handle, then an overlapped request, then a null buffer with a
  // non-zero count. A null buffer with 0 bytes is accepted.
  DWORD error = fd < 0                  ? ERROR_INVALID_HANDLE
                : overlapped            ? ERROR_NOT_SUPPORTED
                : (!buffer && bytes)    ? ERROR_INVALID_PARAMETER
                                        : ERROR_SUCCESS;
  if (error == ERROR_SUCCESS) return fd;
  SetLastError(error);
  return -1;
}

// The object behind a handle that is no host file; host file handles take no lock (signal handlers
// write through them).
std::shared_ptr<platform::kernel::FileObject> FindFileObject(HANDLE handle) {
  if (platform::FileDescriptor(handle) >= 0) return nullptr;
  // Also null when the handle is of neither kind; the caller then goes on to TransferDescriptor,
  // which fails with ERROR_INVALID_HANDLE.
  return platform::kernel::FindHandleAs<platform::kernel::FileObject>(handle);
}

std::string AnsiName(const char* name) { return platform::text::AnsiToUtf8(name); }
std::string WideName(const char16_t* name) { return platform::text::Utf16ToUtf8(name); }

}  // namespace

namespace platform {
namespace kernel {

FileObject::~FileObject() = default;

// Replaces the previous opener for opens that load it afterwards; null leaves just host files.
void SetPathOpener(PathOpener opener) { Opener().store(opener); }

}  // namespace kernel
}  // namespace platform

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD, HANDLE) {
  return CreateNamedFile(lpFileName, dwDesiredAccess, dwCreationDisposition, AnsiName);
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD, HANDLE) {
  return CreateNamedFile(lpFileName, dwDesiredAccess, dwCreationDisposition, WideName);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  // The object gets the arguments as they came, so checking them and setting the count is its own
  // job. The shared pointer keeps it alive for the length of the call.
  if (auto object = FindFileObject(hFile))
    return object->Write(lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
  int fd = TransferDescriptor(hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
  if (fd < 0) return FALSE;
  const char* data = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  // Goes on after short writes: 100 bytes taken as 60 and 40 need two rounds, the second starting
  // at data + 60. An interrupted write is repeated from the same place.
  while (done < nNumberOfBytesToWrite) {
    ssize_t n = write(fd, data + done, nNumberOfBytesToWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // On failure the caller learns how many bytes had already gone out.
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      SetLastError(n < 0 ? platform::Win32ErrorFromErrno(errno) : ERROR_DISK_FULL);
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  if (auto object = FindFileObject(hFile)) return object->Read(lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
  int fd = TransferDescriptor(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
  if (fd < 0) return FALSE;
  ssize_t n;
  // Unlike the write loop, this doesn't try to fill the buffer: whatever one read delivers is
  // returned, and 0 bytes with TRUE means end of file.
  do n = read(fd, lpBuffer, nNumberOfBytesToRead);
  while (n < 0 && errno == EINTR);
  // The comma sets the last error first and then yields FALSE as the result.
  if (n < 0) return SetLastError(platform::Win32ErrorFromErrno(errno)), FALSE;
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(n);
  return TRUE;
}
