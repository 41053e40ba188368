// Kernel uevents and the device-change records they give (platform/devnotify.h).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/devnotify.h"

namespace platform {
namespace devnotify {

struct Uevent {
  std::string action;
  std::string devpath;
  std::map<std::string, std::string> vars;

  std::string Get(const std::string& key) const;
};

// "<action>@<devpath>" NUL, then "KEY=value" NUL... False for anything else.
bool ParseUevent(const char* data, size_t size, Uevent* out);

struct Notice {
  DWORD event = 0;  // DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE
  bool volume = false;
  GUID interface_class{};
  std::string path;   // interfaces
  WORD flags = 0;     // volumes
};

// Turns uevents into notices. It remembers the path each interface node was given, so that the
// removal of a node whose sysfs entries are gone names it as before.
class UeventTranslator {
 public:
  explicit UeventTranslator(std::string root) : root_(std::move(root)) {}
  // Remembers the present HID and CD-ROM interfaces.
  void Seed();
  // No notice for uevents of other kinds.
  bool Translate(const Uevent& uevent, Notice* notice);

 private:
  bool Usb(const Uevent& uevent, Notice* notice);
  bool Hidraw(const Uevent& uevent, const std::string& node, Notice* notice);
  bool ScsiGeneric(const Uevent& uevent, const std::string& node, Notice* notice);
  bool Block(const Uevent& uevent, const std::string& node, Notice* notice);

  std::string root_;
  std::map<std::string, std::string> paths_;  // node -> interface path
};

}  // namespace devnotify
}  // namespace platform
