/*
 * Builds uevent messages as byte strings for a simulated USB token and the device nodes beneath
 * it. The factories put together a device path and call the constructor, which stores the four
 * leading keys; set() then appends further keys, and bytes() writes them all out in insertion
 * order. The paths share one made-up USB root.
 */
#include "testing/token/KernelUevent.h"

#include <atomic>
#include <cstdio>

namespace sim_token {
namespace {

constexpr char kUsbPort[] = "/devices/pci0000:00/0000:00:14.0/usb1/";

std::string hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04X", value);
  return text;
}

}  // namespace

KernelUevent::KernelUevent(std::string action, std::string devpath, std::string subsystem)
    : action_(std::move(action)), devpath_(std::move(devpath)) {
  // The counter is shared by all instances and incremented first, so the first uevent carries
  // SEQNUM 1001. Being atomic, it gives distinct numbers across threads.
  static std::atomic<unsigned> seqnum{1000};
  // Reads the members, not the parameters, because action and devpath have already been moved
  // from.
  vars_ = {{"ACTION", action_}, {"DEVPATH", devpath_}, {"SUBSYSTEM", std::move(subsystem)},
           {"SEQNUM", std::to_string(++seqnum)}};
}

KernelUevent& KernelUevent::set(const std::string& key, const std::string& value) {
  vars_.emplace_back(key, value);
  return *this;
}

std::string KernelUevent::bytes() const {
  std::string out = action_ + "@" + devpath_;
  out.push_back('\0');
  for (const auto& var : vars_) {
    out += var.first + "=" + var.second;
    out.push_back('\0');
  }
  return out;
}

KernelUevent KernelUevent::usb_device(const std::string& action, const std::string& kernel_name, uint16_t vid,
                                      uint16_t pid) {
  char product[32];
  // PRODUCT uses lower-case hex without padding, so 0x0A5C appears as "a5c", whereas hex4 gives
  // "0A5C" in the hidraw path.
  std::snprintf(product, sizeof(product), "%x/%x/100", vid, pid);
  KernelUevent uevent(action, kUsbPort + kernel_name, "usb");
  uevent.set("DEVTYPE", "usb_device").set("PRODUCT", product).set("TYPE", "0/0/0");
  return uevent;
}

KernelUevent KernelUevent::hidraw(const std::string& action, const std::string& node, uint16_t vid, uint16_t pid) {
  const std::string parent = "0003:" + hex4(vid) + ":" + hex4(pid) + ".0001";
  KernelUevent uevent(action, std::string(kUsbPort) + "1-2/1-2:1.0/" + parent + "/hidraw/" + node, "hidraw");
  uevent.set("DEVNAME", node);
  return uevent;
}

KernelUevent KernelUevent::scsi_generic(const std::string& action, const std::string& node) {
  KernelUevent uevent(action, std::string(kUsbPort) + "1-3/1-3:1.0/host6/target6:0:0/6:0:0:0/scsi_generic/" + node,
                      "scsi_generic");
  uevent.set("DEVNAME", node);
  return uevent;
}

KernelUevent KernelUevent::block(const std::string& action, const std::string& name) {
  KernelUevent uevent(action, std::string(kUsbPort) + "1-3/1-3:1.0/host6/target6:0:0/6:0:0:0/block/" + name,
                      "block");
  uevent.set("DEVNAME", name).set("DEVTYPE", "disk");
  return uevent;
}

}  // namespace sim_token
