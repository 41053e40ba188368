// A device tree in a folder, laid out as the real /sys and /dev: HID nodes under
// sys/class/hidraw/<node>/device (uevent with the USB IDs, report_descriptor) and SCSI generic nodes
// under sys/class/scsi_generic/<node>/device (type, vendor, model). The /dev entries are the sockets
// of the endpoints that serve the nodes. Listeners of device-change notifications bind datagram
// sockets under uevent/; send_uevent plays the kernel's uevent broadcast to them.
#pragma once

#include <cstdint>
#include <string>

#include "testing/token/Bytes.h"
#include "testing/token/HidEndpoint.h"
#include "testing/token/KernelUevent.h"

namespace sim_token {

class FakeDeviceTree {
 public:
  // The folder must exist; the tree's folders are created in it.
  explicit FakeDeviceTree(const std::string& root);
  // A fresh folder named from the prefix ("/tmp/name" gets "/tmp/name.XXXXXX"), made the configuration
  // root (TOKENSUITE_ROOT) of the process; "" when it cannot be made.
  static std::string make_root(const std::string& prefix);

  const std::string& root() const { return root_; }
  // Writes the sysfs entries of a HID node and answers the path of its /dev socket.
  std::string add_hid(const std::string& node, uint16_t vid, uint16_t pid, HidKind kind);
  // Writes the sysfs entries of a SCSI generic node (type 5: CD-ROM) and answers its /dev path.
  std::string add_cdrom(const std::string& node, const std::string& vendor, const std::string& model,
                        int type = 5);
  // Removes the sysfs entries of a node.
  void remove(const std::string& node);

  // Sends the uevent to every listener socket, one datagram each, without waiting: a listener whose
  // queue is full loses it, as netlink listeners do. Answers how many listeners got it.
  int send_uevent(const KernelUevent& uevent);
  // The listener sockets bound now.
  int uevent_listeners() const;

  // A vendor report descriptor: 1092-byte input and output reports (kReport), 64-byte ones
  // (kChunked), and a 64-byte feature report as well (kControlIo).
  static Bytes report_descriptor(HidKind kind);

 private:
  std::string root_;
};

}  // namespace sim_token
