/*
 * Imitates sysfs in an ordinary folder and plays uevents to sockets inside it. The add calls write
 * the small files that a device scan reads and answer a path under dev/, which is named but not
 * created here. Adding and removing announce nothing, so a hotplug is played by changing the tree
 * first and calling send_uevent afterwards. The folder itself holds the state, and listeners are
 * found by a fresh scan at each call.
 */
#include "testing/token/FakeDeviceTree.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace sim_token {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// Appends one main item made of 8-bit fields. The report count takes two bytes, low byte first:
// 1092 is 0x0444 and goes out as 44 04.
void report_item(Bytes* d, uint8_t main_item, uint16_t count) {
  d->insert(d->end(), {0x75, 0x08, 0x96, static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8),
                       0x09, 0x01, main_item, 0x02});
}

// The error code turns a missing uevent folder into an empty list instead of an exception.
// Collecting the paths first lets send_uevent delete socket files without disturbing the scan.
std::vector<fs::path> listener_sockets(const std::string& root) {
  std::vector<fs::path> sockets;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(fs::path(root) / "uevent", ignored))
    if (entry.is_socket(ignored)) sockets.push_back(entry.path());
  return sockets;
}

}  // namespace

std::string FakeDeviceTree::make_root(const std::string& prefix) {
  std::string pattern = prefix + ".XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real folder name from here on.
  if (mkdtemp(pattern.data()) == nullptr) return "";
  setenv("TOKENSUITE_ROOT", pattern.c_str(), 1);
  return pattern;
}

FakeDeviceTree::FakeDeviceTree(const std::string& root) : root_(root) {
  fs::create_directories(fs::path(root_) / "sys/class/hidraw");
  fs::create_directories(fs::path(root_) / "sys/class/scsi_generic");
  fs::create_directories(fs::path(root_) / "dev");
}

std::string FakeDeviceTree::add_hid(const std::string& node, uint16_t vid, uint16_t pid, HidKind kind) {
  const fs::path device = fs::path(root_) / "sys/class/hidraw" / node / "device";
  fs::create_directories(device);
  char uevent[128];
  std::snprintf(uevent, sizeof(uevent), "DRIVER=hid-generic\nHID_ID=0003:%08X:%08X\nHID_NAME=Runmoor Brio\n", vid, pid);
  write_file(device / "uevent", uevent);
  const Bytes descriptor = report_descriptor(kind);
  // Built from iterators because the descriptor contains zero bytes, which would end a C string
  // early.
  write_file(device / "report_descriptor", std::string(descriptor.begin(), descriptor.end()));
  return (fs::path(root_) / "dev" / node).string();
}

std::string FakeDeviceTree::add_cdrom(const std::string& node, const std::string& vendor, const std::string& model,
                                      int type) {
  const fs::path device = fs::path(root_) / "sys/class/scsi_generic" / node / "device";
  fs::create_directories(device);
  write_file(device / "type", std::to_string(type) + "\n");
  write_file(device / "vendor", vendor + "\n");
  write_file(device / "model", model + "\n");
  return (fs::path(root_) / "dev" / node).string();
}

void FakeDeviceTree::remove(const std::string& node) {
  std::error_code ignored;
  fs::remove_all(fs::path(root_) / "sys/class/hidraw" / node, ignored);
  fs::remove_all(fs::path(root_) / "sys/class/scsi_generic" / node, ignored);
}

int FakeDeviceTree::send_uevent(const KernelUevent& uevent) {
  const std::string data = uevent.bytes();
  int reached = 0;
  std::error_code ignored;
  for (const fs::path& socket_path : listener_sockets(root_)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path.string();
    // The path and its closing zero must both fit in sun_path; a longer path is skipped.
    if (path.size() >= sizeof(address.sun_path)) continue;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    const ssize_t sent = ::sendto(fd, data.data(), data.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address),
                                  sizeof(address));
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (sent == static_cast<ssize_t>(data.size())) ++reached;
    // Other errors, such as a full queue, leave the file in place because its listener may still
    // be alive.
    if (sent < 0 && error == ECONNREFUSED) fs::remove(socket_path, ignored);  // left by a process that ended
  }
  return reached;
}

int FakeDeviceTree::uevent_listeners() const { return static_cast<int>(listener_sockets(root_).size()); }

Bytes FakeDeviceTree::report_descriptor(HidKind kind) {
  // Usage page 0xFF00, usage 1, application collection, logical 0..255.
  Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00};
  const uint16_t count = kind == HidKind::kReport ? 1092 : 64;
  report_item(&d, 0x81, count);  // input
  report_item(&d, 0x91, count);  // output
  if (kind == HidKind::kControlIo) report_item(&d, 0xB1, count);  // feature
  // Closes the collection opened by A1 01.
  d.push_back(0xC0);
  return d;
}

}  // namespace sim_token
