// The kernel object behind a device handle: one open node of the device tree, its pending
// overlapped requests and the message framing of socket nodes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../core/file_object.h"
#include "platform/devio.h"

namespace platform {
namespace devio {

// A node named by an interface path: its /dev file and its sysfs device folder.
struct NodeLocation {
  std::string node;       // "hidraw0", "sg1"
  std::string dev_file;
  std::string sysfs_dir;
};
// Whether the path is a device interface path ("\\?\...").
bool IsInterfacePath(const std::string& path);
// False when the path names no node of the device tree (the node field holds [a-z0-9] only).
bool LocateNode(const std::string& interface_path, NodeLocation* location);

class DeviceFile : public kernel::FileObject {
 public:
  DeviceFile(int fd, bool socket, NodeLocation location);
  ~DeviceFile() override;

  kernel::Take TryTake() override { return kernel::Take::kNo; }
  bool Ready() override { return false; }
  // A read moves one report, report ID first; overlapped requests run as platform/devio.h says.
  BOOL Read(LPVOID buffer, DWORD length, LPDWORD moved, LPOVERLAPPED overlapped) override;
  BOOL Write(LPCVOID buffer, DWORD length, LPDWORD moved, LPOVERLAPPED overlapped) override;

  int fd() const { return fd_; }
  bool socket() const { return socket_; }
  const NodeLocation& location() const { return location_; }

  // Waits until the node has a message (1), the pending requests are cancelled (-1) or the time runs
  // out (0); timeout_ms < 0 waits without limit.
  int WaitReadable(int timeout_ms);
  // Socket nodes: sends a tagged message; reads the next message of that tag, dropping others.
  bool SendTagged(unsigned char tag, const std::vector<unsigned char>& body);
  // Body length; -1 when cancelled or failed, -2 when the wait (ms, < 0 endless) ran out.
  long ReceiveTagged(unsigned char tag, unsigned char* out, size_t room, int timeout_ms);
  // Drops every message waiting on the node.
  bool Drain();

  // Runs the request on a thread of its own; it answers the bytes moved or a Win32 error (as a
  // negative number). The record and its event are updated when it ends.
  void StartPending(LPOVERLAPPED overlapped, std::function<long()> request);
  // Cancels and joins every pending request.
  void CancelPending();
  bool cancelled() const { return cancel_.load(); }

 private:
  struct Pending {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ReapFinished();
  // Bytes of one report, or a Win32 error as a negative number.
  long ReadReport(unsigned char* buffer, DWORD length, bool wait);
  bool ReportReady();

  int fd_;
  bool socket_;
  NodeLocation location_;
  int cancel_fd_;
  std::atomic<bool> cancel_{false};
  std::mutex pending_lock_;
  std::vector<Pending> pending_;
};

std::shared_ptr<DeviceFile> FindDeviceFile(HANDLE handle);
// Completes an overlapped record at once: moved bytes, status 0, event set.
void CompleteAtOnce(LPOVERLAPPED overlapped, DWORD moved);

}  // namespace devio
}  // namespace platform
