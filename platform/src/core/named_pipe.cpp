/*
 * Sends one request to a local server and returns its one reply, giving the Win32 named-pipe call
 * on top of Unix domain sockets. The pipe name is first mapped to a socket path below the
 * configuration root; the call then connects, sends, waits against a deadline and receives,
 * strictly in that order. The socket lives for a single call and closes on every way out, and
 * failures set the last error and return FALSE.
 */
#include "platform/namedpipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kernel_object.h"
#include "kernel_text.h"
#include "platform/lasterror.h"
#include "platform/paths.h"
#include "platform/winerror.h"

namespace platform {
namespace {

constexpr char16_t kPipePrefix[] = u"\\\\.\\pipe\\";
constexpr DWORD kDefaultWaitMs = 50;
constexpr uint32_t kSliceMs = 50;

// The name becomes a file name in the pipe folder, so separators and a leading dot are refused:
// ".." and "a/b" give false, "agent-1.v2" gives true.
bool plain_name(const std::u16string& name) {
  if (name.empty() || name[0] == u'.') return false;
  for (char16_t c : name) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                    c == u'_' || c == u'-' || c == u'.';
    if (!ok) return false;
  }
  return true;
}

// Sole owner of the descriptor; a copy would close the same number twice.
class Socket {
 public:
  // SOCK_SEQPACKET keeps message boundaries, so one recv takes one whole reply. A failed creation
  // leaves fd_ negative for the caller to check.
  Socket() : fd_(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Waits until the socket is readable: 1 readable, 0 timed out, -1 failed.
int wait_readable(int fd, kernel::WaitDeadline& deadline) {
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    const int slice = deadline.Infinite() ? -1 : static_cast<int>(deadline.NextSliceMs(kSliceMs));
    const int r = ::poll(&p, 1, slice);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r > 0) return 1;
    // Tested after the poll, so a reply already queued is seen even with no time left.
    if (deadline.Expired()) return 0;
  }
}

}  // namespace

std::string PipeSocketPath(const std::u16string& pipe_name) {
  const std::u16string prefix(kPipePrefix);
  if (pipe_name.size() <= prefix.size() || pipe_name.compare(0, prefix.size(), prefix) != 0) return "";
  const std::u16string name = pipe_name.substr(prefix.size());
  if (!plain_name(name)) return "";
  return ConfigRoot() + "/pipe/" + text::Utf16ToUtf8(name);
}

}  // namespace platform

BOOL CallNamedPipeW(LPCWSTR lpNamedPipeName, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                    DWORD nOutBufferSize, LPDWORD lpBytesRead, DWORD nTimeOut) {
  using namespace platform;
  try {
    if (lpNamedPipeName == nullptr || (lpInBuffer == nullptr && nInBufferSize != 0) ||
        (lpOutBuffer == nullptr && nOutBufferSize != 0) || lpBytesRead == nullptr)
      return fail(ERROR_INVALID_PARAMETER);
    *lpBytesRead = 0;
    const std::string path = PipeSocketPath(lpNamedPipeName);
    if (path.empty()) return fail(ERROR_BAD_PATHNAME);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too, hence ">=".
    if (path.size() >= sizeof(address.sun_path)) return fail(ERROR_BAD_PATHNAME);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Socket socket;
    if (socket.fd() < 0) return fail(ERROR_INVALID_PARAMETER);
    if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
      return fail(ERROR_FILE_NOT_FOUND);
    ssize_t sent;
    do {
      // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
      sent = ::send(socket.fd(), lpInBuffer, nInBufferSize, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(nInBufferSize)) return fail(ERROR_BROKEN_PIPE);
    kernel::WaitDeadline deadline(nTimeOut == NMPWAIT_USE_DEFAULT_WAIT ? kDefaultWaitMs : nTimeOut);
    const int ready = wait_readable(socket.fd(), deadline);
    if (ready == 0) return fail(ERROR_SEM_TIMEOUT);
    if (ready < 0) return fail(ERROR_BROKEN_PIPE);
    ssize_t got;
    do {
      // MSG_TRUNC reports the message's full length: a 300-byte reply to a 256-byte buffer gives
      // 300, which leads to ERROR_MORE_DATA with 256 bytes read. The rest of that message is gone.
      got = ::recv(socket.fd(), lpOutBuffer, nOutBufferSize, MSG_TRUNC | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return fail(ERROR_BROKEN_PIPE);
    if (static_cast<size_t>(got) > nOutBufferSize) {
      *lpBytesRead = nOutBufferSize;
      return fail(ERROR_MORE_DATA);
    }
    *lpBytesRead = static_cast<DWORD>(got);
    return TRUE;
  } catch (...) {
    // Keeps exceptions, such as a failed allocation, from leaving a C-style call.
    return fail(ERROR_INVALID_PARAMETER);
  }
}
