// A uevent in the kernel's format: "<action>@<devpath>" NUL, then "KEY=value" NUL for ACTION, DEVPATH,
// SUBSYSTEM, SEQNUM and the other keys. FakeDeviceTree::send_uevent delivers it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim_token {

class KernelUevent {
 public:
  KernelUevent(std::string action, std::string devpath, std::string subsystem);
  KernelUevent& set(const std::string& key, const std::string& value);
  std::string bytes() const;

  // The uevents the kernel sends for a token's parts. kernel_name is the USB device's ("1-2").
  static KernelUevent usb_device(const std::string& action, const std::string& kernel_name, uint16_t vid,
                                 uint16_t pid);
  static KernelUevent hidraw(const std::string& action, const std::string& node, uint16_t vid, uint16_t pid);
  static KernelUevent scsi_generic(const std::string& action, const std::string& node);
  static KernelUevent block(const std::string& action, const std::string& name);

 private:
  std::string action_;
  std::string devpath_;
  std::vector<std::pair<std::string, std::string>> vars_;
};

}  // namespace sim_token
