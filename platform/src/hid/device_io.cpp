// CreateFileA, ReadFile, WriteFile and CancelIo on device nodes.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device_file.h"
#include "platform/paths.h"

using platform::devio::DeviceFile;
using platform::devio::NodeLocation;
namespace wire = platform::devnode_wire;

namespace {

int ConnectSocket(const std::string& file) {
  sockaddr_un address{};
  if (file.size() >= sizeof(address.sun_path)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, file.c_str(), file.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// One report from the node into the buffer: the report ID byte first. A hidraw node of a device
// without numbered reports gives the report without it: ID 0 is put in front.
long ReadReport(DeviceFile* file, unsigned char* buffer, DWORD length, bool wait) {
  if (length == 0) return 0;
  if (file->socket()) {
    long got = file->ReceiveTagged(wire::kReport, buffer, length, wait ? -1 : 0);
    return got < 0 ? -static_cast<long>(file->cancelled() ? ERROR_OPERATION_ABORTED : ERROR_GEN_FAILURE) : got;
  }
  for (;;) {
    int ready = file->WaitReadable(wait ? -1 : 0);
    if (ready != 1) return -static_cast<long>(ready < 0 ? ERROR_OPERATION_ABORTED : ERROR_GEN_FAILURE);
    buffer[0] = 0;
    ssize_t got = ::read(file->fd(), buffer + 1, length - 1);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got < 0) return -static_cast<long>(ERROR_GEN_FAILURE);
    return got + 1;
  }
}

bool ReportReady(DeviceFile* file) {
  struct pollfd fd = {file->fd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1;
}

}  // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD,
                   HANDLE) {
  NodeLocation location;
  if (lpFileName == nullptr || !platform::devio::LocateNode(lpFileName, &location)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (dwCreationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (::stat(location.dev_file.c_str(), &st) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const bool socket = S_ISSOCK(st.st_mode);
  int fd = socket ? ConnectSocket(location.dev_file) : ::open(location.dev_file.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetLastError(errno == ECONNREFUSED ? ERROR_FILE_NOT_FOUND : platform::Win32ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  return platform::kernel::AddHandle(std::make_shared<DeviceFile>(fd, socket, location));
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  std::shared_ptr<DeviceFile> file = platform::devio::FindDeviceFile(hFile);
  if (!file || lpBuffer == nullptr) {
    SetLastError(file ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* buffer = static_cast<unsigned char*>(lpBuffer);
  if (lpOverlapped == nullptr) {
    long got = ReadReport(file.get(), buffer, nNumberOfBytesToRead, true);
    if (got < 0) {
      SetLastError(static_cast<DWORD>(-got));
      return FALSE;
    }
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(got);
    return TRUE;
  }
  if (lpOverlapped->hEvent) ResetEvent(lpOverlapped->hEvent);
  if (ReportReady(file.get())) {
    long got = ReadReport(file.get(), buffer, nNumberOfBytesToRead, false);
    if (got >= 0) {
      platform::devio::CompleteAtOnce(lpOverlapped, static_cast<DWORD>(got));
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(got);
      return TRUE;
    }
  }
  DeviceFile* raw = file.get();
  file->StartPending(lpOverlapped, [raw, buffer, nNumberOfBytesToRead]() {
    return ReadReport(raw, buffer, nNumberOfBytesToRead, true);
  });
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  std::shared_ptr<DeviceFile> file = platform::devio::FindDeviceFile(hFile);
  if (!file || lpBuffer == nullptr) {
    SetLastError(file ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpOverlapped && lpOverlapped->hEvent) ResetEvent(lpOverlapped->hEvent);
  const auto* bytes = static_cast<const unsigned char*>(lpBuffer);
  bool written;
  if (file->socket()) {
    written = file->SendTagged(wire::kReport, std::vector<unsigned char>(bytes, bytes + nNumberOfBytesToWrite));
  } else {
    ssize_t put;
    do {
      put = ::write(file->fd(), bytes, nNumberOfBytesToWrite);
    } while (put < 0 && errno == EINTR);
    written = put == static_cast<ssize_t>(nNumberOfBytesToWrite);
  }
  if (!written) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
  platform::devio::CompleteAtOnce(lpOverlapped, nNumberOfBytesToWrite);
  return TRUE;
}

BOOL CancelIo(HANDLE hFile) {
  std::shared_ptr<DeviceFile> file = platform::devio::FindDeviceFile(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  file->CancelPending();
  return TRUE;
}
