// Device-change notifications: one uevent socket per thread that owns registered windows, read by
// that thread's GetMessageA.
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../core/message_source.h"
#include "platform/devio.h"
#include "platform/devnotify.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"
#include "platform/winerror.h"
#include "uevent.h"

namespace {

using platform::devnotify::Notice;
using platform::devnotify::Uevent;
using platform::devnotify::UeventTranslator;

constexpr size_t kMaxUevent = 8192;
// Bytes before the variable-length name: the least a filter must have, and the fixed part of each
// interface record sent.
constexpr size_t kInterfaceHeader = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);

// One registered window. The ID becomes the notification handle, and all_classes makes
// interface_class irrelevant when interface notices are matched.
struct Registration {
  UINT_PTR id;
  HWND window;
  GUID interface_class;
  bool all_classes;
};

// One event socket together with the registrations it serves. The table and the owning thread's
// message loop share it. Pump() reads the socket until it is empty, translates what parses and
// sends the resulting notices to the matching windows.
class UeventSource : public platform::window::MessageSource {
 public:
  UeventSource(int fd, std::string bound_path, std::string root)
      : fd_(fd), bound_path_(std::move(bound_path)), translator_(std::move(root)) {
    translator_.Seed();
  }
  ~UeventSource() override {
    ::close(fd_);
    // Empty for a netlink socket, which leaves no file behind.
    if (!bound_path_.empty()) ::unlink(bound_path_.c_str());
  }
  UeventSource(const UeventSource&) = delete;
  UeventSource& operator=(const UeventSource&) = delete;

  int fd() const override { return fd_; }
  void Pump() override;

  std::vector<Registration> registrations;  // under the table's lock

 private:
  // One uevent; false when nothing more is waiting.
  bool ReceiveOne(Uevent* uevent, bool* valid);
  void Deliver(const Notice& notice);

  int fd_;
  std::string bound_path_;  // the device tree's socket, removed with the source
  UeventTranslator translator_;
};

// The mutex guards the map, the ID counter and the registration list inside each source. A source
// stays in the map as long as it has a registration.
struct Table {
  std::mutex mutex;
  std::map<DWORD, std::shared_ptr<UeventSource>> sources;  // by owning thread
  // IDs are cast to handles, so they start above zero: a null handle means failure.
  UINT_PTR next_id = 0x4000;
};

Table& table() {
  static Table* t = new Table;  // outlives threads that pump during process exit
  return *t;
}

DWORD ErrorOf(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
    case ENOBUFS:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Opens a non-blocking netlink socket for the host's device events. On failure errno is kept for
// OpenSource, which turns it into a Win32 error.
int KernelSocket() {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = 1;  // the kernel's uevents
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // Saved because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Binds a datagram socket in the tree's uevent folder, named by process ID and a counter: the
// first in process 1234 is 1234.1, the next 1234.2. The counter keeps the sockets of several
// threads apart. bound_path is set on success alone, so the source never unlinks a file that
// wasn't bound.
int TreeSocket(const std::string& root, std::string* bound_path) {
  static std::atomic<unsigned> counter{0};
  const std::string folder = root + "/uevent";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const std::string path = folder + "/" + std::to_string(::getpid()) + "." + std::to_string(++counter);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating zero must both fit in sun_path, hence >= rather than >.
  if (path.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  const mode_t mask = ::umask(0177);  // only this user sends
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::umask(mask);
  if (bound != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  *bound_path = path;
  return fd;
}

// An empty device root selects the kernel's netlink socket; a configured tree gets a socket file
// inside it instead.
std::shared_ptr<UeventSource> OpenSource() {
  const std::string root = platform::DeviceTreeRoot();
  std::string bound_path;
  const int fd = root.empty() ? KernelSocket() : TreeSocket(root, &bound_path);
  if (fd < 0) {
    SetLastError(ErrorOf(errno));
    return nullptr;
  }
  return std::make_shared<UeventSource>(fd, bound_path, root);
}

// The two results are separate: the return value says whether to keep reading, and valid whether
// this message can be used. A message that is truncated, comes from another sender or doesn't
// parse gives true with valid false, so one bad message doesn't end the pump.
bool UeventSource::ReceiveOne(Uevent* uevent, bool* valid) {
  char data[kMaxUevent];
  sockaddr_storage from{};
  iovec io = {data, sizeof(data)};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof(from);
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  ssize_t got;
  do {
    got = ::recvmsg(fd_, &message, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  *valid = false;
  if (got < 0) return errno == ENOBUFS;  // an overrun lost uevents: read on
  if (message.msg_flags & MSG_TRUNC) return true;
  // On netlink, port ID 0 is the kernel; messages from other processes are skipped. Senders on a
  // tree socket have another address family and pass this test.
  if (from.ss_family == AF_NETLINK && reinterpret_cast<const sockaddr_nl&>(from).nl_pid != 0) return true;
  *valid = platform::devnotify::ParseUevent(data, static_cast<size_t>(got), uevent);
  return true;
}

void UeventSource::Pump() {
  Uevent uevent;
  bool valid = false;
  while (ReceiveOne(&uevent, &valid)) {
    Notice notice;
    if (valid && translator_.Translate(uevent, &notice)) Deliver(notice);
    valid = false;
  }
}

// Copies the registrations under the lock and sends without it. A window procedure may register or
// unregister while handling the message, which would deadlock on a held mutex.
void UeventSource::Deliver(const Notice& notice) {
  std::vector<Registration> targets;
  {
    std::lock_guard<std::mutex> guard(table().mutex);
    targets = registrations;
  }
  std::vector<HWND> done;
  for (const Registration& target : targets) {
    if (notice.volume) {
      // Volume notices ignore the interface class and go once to each window: a window with three
      // registrations gets one message.
      if (std::find(done.begin(), done.end(), target.window) != done.end()) continue;
      done.push_back(target.window);
      DEV_BROADCAST_VOLUME record{};
      record.dbcv_size = sizeof(record);
      record.dbcv_devicetype = DBT_DEVTYP_VOLUME;
      record.dbcv_flags = notice.flags;
      // The record lives on this stack, which works because SendMessageA returns after the window
      // has handled the message.
      SendMessageA(target.window, WM_DEVICECHANGE, notice.event, reinterpret_cast<LPARAM>(&record));
      continue;
    }
    if (!target.all_classes && !(target.interface_class == notice.interface_class)) continue;
    // The name needs its length plus a terminating zero, but the record is never smaller than the
    // declared structure. With a 28-byte header and a 40-character path the size is 69 bytes, and
    // rounding up to whole DWORDs allocates 18 of them, or 72 bytes.
    const size_t size = std::max(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A), kInterfaceHeader + notice.path.size() + 1);
    std::vector<DWORD> storage((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);  // DWORD-aligned
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(storage.data());
    record->dbcc_size = static_cast<DWORD>(size);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_classguid = notice.interface_class;
    std::memcpy(record->dbcc_name, notice.path.c_str(), notice.path.size() + 1);
    SendMessageA(target.window, WM_DEVICECHANGE, notice.event, reinterpret_cast<LPARAM>(record));
  }
}

}  // namespace

// Files the registration under the thread that owns the window, since that thread's message loop
// must pump the source. The first registration of a thread opens its source; later ones share it.
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) {
  if ((flags & DEVICE_NOTIFY_SERVICE_HANDLE) || filter == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
  // The size is checked before the filter is read as an interface record, so its class GUID lies
  // within what the caller says it passed.
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || header->dbch_size < kInterfaceHeader) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  HWND window = static_cast<HWND>(recipient);
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  if (thread == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  Registration registration{0, window, static_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(filter)->dbcc_classguid,
                            (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0};
  Table& t = table();
  std::unique_lock<std::mutex> lock(t.mutex);
  // Indexing creates an empty entry for a new thread, which is why the entry is erased again if
  // the source can't be opened.
  std::shared_ptr<UeventSource>& source = t.sources[thread];
  const bool opened = source == nullptr;
  if (opened) source = OpenSource();
  if (source == nullptr) {
    t.sources.erase(thread);
    return nullptr;
  }
  registration.id = t.next_id++;
  source->registrations.push_back(registration);
  // Copied under the lock, as the map entry may be gone once it is released. Only a newly opened
  // source is attached, and that happens after the unlock so the window code isn't entered with
  // the table locked.
  std::shared_ptr<UeventSource> attach = opened ? source : nullptr;
  lock.unlock();
  if (attach) platform::window::AttachMessageSource(thread, attach);
  return reinterpret_cast<HDEVNOTIFY>(registration.id);
}

// The ID doesn't tell its thread, so the sources are searched in turn. An ID that was already
// removed, or never issued, ends in ERROR_INVALID_HANDLE.
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  const UINT_PTR id = reinterpret_cast<UINT_PTR>(handle);
  Table& t = table();
  std::unique_lock<std::mutex> lock(t.mutex);
  for (auto it = t.sources.begin(); it != t.sources.end(); ++it) {
    auto& list = it->second->registrations;
    auto found = std::find_if(list.begin(), list.end(), [&](const Registration& r) { return r.id == id; });
    if (found == list.end()) continue;
    list.erase(found);
    // Other registrations still need the source, so it stays attached.
    if (!list.empty()) return TRUE;
    const DWORD thread = it->first;
    // The thread ID and a reference are taken before the erase, which invalidates the iterator.
    // The reference keeps the source alive until it has been detached, outside the lock.
    std::shared_ptr<UeventSource> last = it->second;
    t.sources.erase(it);
    lock.unlock();
    platform::window::DetachMessageSource(thread, last.get());
    return TRUE;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
