// Device interface paths opened through CreateFileA (the core's one body dispatches them here while
// this library is loaded), and CancelIo on device files.
#include <fcntl.h>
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

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Interface paths ("\\?\...") are this library's; any other path is left to the host file system.
HANDLE OpenDeviceFile(const std::string& path, DWORD disposition) {
  if (!platform::devio::IsInterfacePath(path)) return nullptr;
  NodeLocation location;
  if (!platform::devio::LocateNode(path, &location)) return Fail(ERROR_FILE_NOT_FOUND);
  if (disposition != OPEN_EXISTING) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::stat(location.dev_file.c_str(), &st) != 0) return Fail(ERROR_FILE_NOT_FOUND);
  const bool socket = S_ISSOCK(st.st_mode);
  int fd = socket ? ConnectSocket(location.dev_file) : ::open(location.dev_file.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(errno == ECONNREFUSED ? ERROR_FILE_NOT_FOUND : platform::Win32ErrorFromErrno(errno));
  return platform::kernel::AddHandle(std::make_shared<DeviceFile>(fd, socket, location));
}

// Serves interface paths from the load on, for the process: the library is resident.
__attribute__((constructor)) void RegisterOpener() { platform::kernel::SetPathOpener(OpenDeviceFile); }

}  // namespace

BOOL CancelIo(HANDLE hFile) {
  std::shared_ptr<DeviceFile> file = platform::devio::FindDeviceFile(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  file->CancelPending();
  return TRUE;
}
