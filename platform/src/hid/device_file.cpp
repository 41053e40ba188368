/*
 * Finds the node behind a device interface path and carries out reads, writes and cancellation on
 * it. A node is either a character device or a socket whose messages start with a tag byte, and
 * the same calls serve both. A read that can't finish at once runs on its own thread, which waits
 * on the node and on an event descriptor shared by the pending requests. Cancelling signals that
 * descriptor, joins the threads and then clears the signal for later requests. Internally, errors
 * travel as negative Win32 codes until they reach the last error or the overlapped record.
 */
#include "device_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"

namespace platform {

// The configured root counts as a device tree when it has a sys folder. Otherwise the result is
// empty, and paths built on it, such as "" + "/dev/" + node, name the host's own tree.
std::string DeviceTreeRoot() {
  const std::string root = ConfigRoot();
  struct stat st;
  if (::stat((root + "/sys").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return root;
  return "";
}

namespace devio {
namespace {

constexpr const char* kInterfacePrefix = "\\\\?\\";

// The name is joined into file paths, so '/' and '.' are refused and it stays a single path
// component.
bool ValidNodeName(const std::string& node) {
  if (node.empty() || node.size() > 32) return false;
  for (char c : node)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

bool IsInterfacePath(const std::string& path) {
  return path.compare(0, std::strlen(kInterfacePrefix), kInterfacePrefix) == 0;
}

// For "\\?\hid#ids#hidraw0#{class}" the node is the text between the second and third '#',
// hidraw0. With an empty root that gives /dev/hidraw0 and /sys/class/hidraw/hidraw0/device. On
// failure the location is left unchanged.
bool LocateNode(const std::string& interface_path, NodeLocation* location) {
  if (!IsInterfacePath(interface_path)) return false;
  // "\\?\<bus>#<ids>#<node>#{class}"
  size_t first = interface_path.find('#');
  // A missing '#' passes npos down the chain, so testing the third position covers all three.
  size_t second = first == std::string::npos ? first : interface_path.find('#', first + 1);
  size_t third = second == std::string::npos ? second : interface_path.find('#', second + 1);
  if (third == std::string::npos) return false;
  std::string node = interface_path.substr(second + 1, third - second - 1);
  if (!ValidNodeName(node)) return false;
  std::string cls;
  if (node.compare(0, 6, "hidraw") == 0) {
    cls = "hidraw";
  } else if (node.compare(0, 2, "sg") == 0) {
    cls = "scsi_generic";
  } else {
    return false;
  }
  const std::string root = DeviceTreeRoot();
  location->node = node;
  location->dev_file = root + "/dev/" + node;
  location->sysfs_dir = root + "/sys/class/" + cls + "/" + node + "/device";
  return true;
}

DeviceFile::DeviceFile(int fd, bool socket, NodeLocation location)
    : fd_(fd), socket_(socket), location_(std::move(location)), cancel_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// The workers poll both descriptors, so they are joined before either is closed; a closed number
// could be reused while a thread still waits on it.
DeviceFile::~DeviceFile() {
  CancelPending();
  if (fd_ >= 0) ::close(fd_);
  if (cancel_fd_ >= 0) ::close(cancel_fd_);
}

int DeviceFile::WaitReadable(int timeout_ms) {
  struct pollfd fds[2] = {{fd_, POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
  for (;;) {
    // An interrupted wait starts again with the full timeout.
    int r = ::poll(fds, 2, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    // Cancellation is tested first and wins over a waiting message. For the node, any event counts
    // as readable, hang-up included, and the read that follows reports the failure.
    if (fds[1].revents) return -1;
    return 1;
  }
}

bool DeviceFile::SendTagged(unsigned char tag, const std::vector<unsigned char>& body) {
  std::vector<unsigned char> message(1 + body.size());
  message[0] = tag;
  if (!body.empty()) std::memcpy(message.data() + 1, body.data(), body.size());
  ssize_t sent;
  do {
    // Tag and body go out in one send, so they form one message. MSG_NOSIGNAL turns a vanished
    // peer into an error return instead of a SIGPIPE.
    sent = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(message.size());
}

// The timeout applies to each wait, so a dropped message of another tag starts it afresh. A body
// longer than room is cut: 10 bytes with room for 4 give 4, and the rest is lost.
long DeviceFile::ReceiveTagged(unsigned char tag, unsigned char* out, size_t room, int timeout_ms) {
  std::vector<unsigned char> message(devnode_wire::kMaxMessage);
  for (;;) {
    const int ready = WaitReadable(timeout_ms);
    if (ready != 1) return ready == 0 ? -2 : -1;
    ssize_t got = ::recv(fd_, message.data(), message.size(), MSG_DONTWAIT);
    // Another reader may have taken the message between the poll and this call, so an empty socket
    // means waiting again.
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return -1;  // failed, or the node went away
    if (message[0] != tag) continue;
    size_t body = static_cast<size_t>(got) - 1;
    if (body > room) body = room;
    if (body) std::memcpy(out, message.data() + 1, body);
    return static_cast<long>(body);
  }
}

bool DeviceFile::Drain() {
  unsigned char scratch[4096];
  for (;;) {
    ssize_t got = socket_ ? ::recv(fd_, scratch, sizeof(scratch), MSG_DONTWAIT) : ::read(fd_, scratch, sizeof(scratch));
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // 0: the peer closed; < 0: failure
  }
}

// Called with pending_lock_ held. Setting done is a worker's last step, so the join here hardly
// waits.
void DeviceFile::ReapFinished() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

// The record, and the buffer the request uses, must stay valid until the request ends, since the
// worker holds bare pointers to them. A result of -995 stores 995 in Internal and 0 in
// InternalHigh; a result of 65 stores 0 and 65.
void DeviceFile::StartPending(LPOVERLAPPED overlapped, std::function<long()> request) {
  std::lock_guard<std::mutex> guard(pending_lock_);
  ReapFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([overlapped, request, done]() {
    long moved = request();
    overlapped->Internal = moved < 0 ? static_cast<ULONG_PTR>(-moved) : 0;
    overlapped->InternalHigh = moved < 0 ? 0 : static_cast<ULONG_PTR>(moved);
    // Signalled after both fields are set, so a thread woken by the event finds the result in
    // place.
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
    done->store(true);
  });
  pending_.push_back(Pending{std::move(worker), done});
}

// The lock is held across the joins, which keeps new requests from starting meanwhile; the workers
// themselves never take it.
void DeviceFile::CancelPending() {
  std::lock_guard<std::mutex> guard(pending_lock_);
  if (pending_.empty()) return;
  // Set before the wake-up, so that a woken socket read finds cancelled() true and reports an
  // abort rather than a general failure.
  cancel_.store(true);
  uint64_t one = 1;
  // One write wakes every worker, because the descriptor stays readable until it is read below.
  // That read must follow the joins, and without it later requests would be cancelled at once.
  ssize_t ignored = ::write(cancel_fd_, &one, sizeof(one));
  (void)ignored;
  for (Pending& p : pending_) p.thread.join();
  pending_.clear();
  uint64_t value;
  ignored = ::read(cancel_fd_, &value, sizeof(value));
  cancel_.store(false);
}

long DeviceFile::ReadReport(unsigned char* buffer, DWORD length, bool wait) {
  if (length == 0) return 0;
  if (socket_) {
    long got = ReceiveTagged(devnode_wire::kReport, buffer, length, wait ? -1 : 0);
    return got < 0 ? -static_cast<long>(cancelled() ? ERROR_OPERATION_ABORTED : ERROR_GEN_FAILURE) : got;
  }
  for (;;) {
    int ready = WaitReadable(wait ? -1 : 0);
    if (ready != 1) return -static_cast<long>(ready < 0 ? ERROR_OPERATION_ABORTED : ERROR_GEN_FAILURE);
    // A hidraw node of a device without numbered reports gives the report without its ID: 0 goes first.
    buffer[0] = 0;
    // The report goes in after the ID byte: with a length of 65, a 64-byte report fills bytes 1 to
    // 64 and the result is 65.
    ssize_t got = ::read(fd_, buffer + 1, length - 1);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got < 0) return -static_cast<long>(ERROR_GEN_FAILURE);
    return got + 1;
  }
}

bool DeviceFile::ReportReady() {
  struct pollfd fd = {fd_, POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1;
}

BOOL DeviceFile::Read(LPVOID buffer, DWORD length, LPDWORD moved, LPOVERLAPPED overlapped) {
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  if (overlapped == nullptr) {
    long got = ReadReport(bytes, length, true);
    if (got < 0) {
      SetLastError(static_cast<DWORD>(-got));
      return FALSE;
    }
    if (moved) *moved = static_cast<DWORD>(got);
    return TRUE;
  }
  // Reset before the request starts, so a signal left from an earlier one isn't taken for this
  // one's completion.
  if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
  if (ReportReady()) {
    long got = ReadReport(bytes, length, false);
    // A failed immediate read falls through to a pending one, which reports its outcome through
    // the overlapped record.
    if (got >= 0) {
      CompleteAtOnce(overlapped, static_cast<DWORD>(got));
      if (moved) *moved = static_cast<DWORD>(got);
      return TRUE;
    }
  }
  // Capturing this is sound because the destructor joins the workers before the members go.
  StartPending(overlapped, [this, bytes, length]() { return ReadReport(bytes, length, true); });
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

// Writes finish within the call even when a record is given, so there is no pending state; a short
// write counts as a failure.
BOOL DeviceFile::Write(LPCVOID buffer, DWORD length, LPDWORD moved, LPOVERLAPPED overlapped) {
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (overlapped && overlapped->hEvent) ResetEvent(overlapped->hEvent);
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  bool written;
  if (socket_) {
    written = SendTagged(devnode_wire::kReport, std::vector<unsigned char>(bytes, bytes + length));
  } else {
    ssize_t put;
    do {
      put = ::write(fd_, bytes, length);
    } while (put < 0 && errno == EINTR);
    written = put == static_cast<ssize_t>(length);
  }
  if (!written) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (moved) *moved = length;
  CompleteAtOnce(overlapped, length);
  return TRUE;
}

std::shared_ptr<DeviceFile> FindDeviceFile(HANDLE handle) { return kernel::FindHandleAs<DeviceFile>(handle); }

void CompleteAtOnce(LPOVERLAPPED overlapped, DWORD moved) {
  if (overlapped == nullptr) return;
  overlapped->Internal = 0;
  overlapped->InternalHigh = moved;
  if (overlapped->hEvent) SetEvent(overlapped->hEvent);
}

}  // namespace devio
}  // namespace platform
