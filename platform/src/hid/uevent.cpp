/*
 * Parses kernel uevent messages and turns the relevant ones into device-change notices.
 * ParseUevent splits the raw message, and Translate then picks a handler by subsystem. USB, hidraw
 * and SCSI generic events give an interface class and path, while block events give a volume
 * notice. The hidraw and SCSI handlers share a map from node name to path, filled by Seed and by
 * arrivals, because sysfs may no longer describe a node when its removal is reported. Seed
 * therefore has to run before the first removal of a node that was already present.
 */
#include "uevent.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "interface_paths.h"
#include "platform/hid.h"

const GUID GUID_DEVINTERFACE_USB_DEVICE = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

namespace platform {
namespace devnotify {
namespace {

constexpr size_t kMaxNameLength = 64;

// Kernel object names that may go into a path or a sysfs file name.
bool PlainName(const std::string& name) {
  // The slash is not among the allowed characters, and "." and ".." are refused, so a name cannot
  // lead out of the folder it is appended to.
  if (name.empty() || name.size() > kMaxNameLength || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// Components of a devpath, last first.
std::vector<std::string> ComponentsFromEnd(const std::string& devpath) {
  // "/devices/usb1/1-2" gives "1-2", "usb1", "devices". Empty components from leading, doubled or
  // trailing slashes are dropped.
  std::vector<std::string> parts;
  size_t end = devpath.size();
  while (end > 0) {
    size_t slash = devpath.rfind('/', end - 1);
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (end > start) parts.push_back(devpath.substr(start, end - start));
    if (slash == std::string::npos) break;
    end = slash;
  }
  return parts;
}

DWORD EventOf(const std::string& action) {
  if (action == "add") return DBT_DEVICEARRIVAL;
  if (action == "remove") return DBT_DEVICEREMOVECOMPLETE;
  return 0;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

}  // namespace

std::string Uevent::Get(const std::string& key) const {
  auto it = vars.find(key);
  return it == vars.end() ? std::string() : it->second;
}

bool ParseUevent(const char* data, size_t size, Uevent* out) {
  if (data == nullptr || size == 0) return false;
  // The data need not end in a NUL: strnlen stops at the given size, here and for each variable
  // below.
  const size_t header_end = strnlen(data, size);
  const std::string header(data, header_end);
  const size_t at = header.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == header.size()) return false;
  Uevent uevent;
  uevent.action = header.substr(0, at);
  uevent.devpath = header.substr(at + 1);
  for (size_t pos = header_end + 1; pos < size;) {
    const size_t length = strnlen(data + pos, size - pos);
    const std::string line(data + pos, length);
    const size_t equals = line.find('=');
    // Splits at the first "=", so a value may itself contain one. When a key is repeated the last
    // value wins.
    if (equals != std::string::npos && equals > 0) uevent.vars[line.substr(0, equals)] = line.substr(equals + 1);
    pos += length + 1;
  }
  // The output is written only after this check, so a refused message leaves it untouched.
  if (uevent.Get("SUBSYSTEM").empty()) return false;
  *out = std::move(uevent);
  return true;
}

void UeventTranslator::Seed() {
  for (const std::string& path : devpaths::ListHid(root_)) paths_[devpaths::NodeOfPath(path)] = path;
  for (const std::string& path : devpaths::ListCdrom(root_)) paths_[devpaths::NodeOfPath(path)] = path;
}

// The handlers set only the fields of their own kind and do not reset the others, so pass a fresh
// Notice each time and read it only after a true result.
bool UeventTranslator::Translate(const Uevent& uevent, Notice* notice) {
  const std::vector<std::string> parts = ComponentsFromEnd(uevent.devpath);
  if (parts.empty() || !PlainName(parts[0])) return false;
  const std::string subsystem = uevent.Get("SUBSYSTEM");
  // Block events branch off before the action is checked, because a media change arrives as
  // "change", for which EventOf gives 0.
  if (subsystem == "block") return Block(uevent, parts[0], notice);
  notice->event = EventOf(uevent.action);
  if (notice->event == 0) return false;
  if (subsystem == "usb") return Usb(uevent, notice);
  if (subsystem == "hidraw" && StartsWith(parts[0], "hidraw")) return Hidraw(uevent, parts[0], notice);
  if (subsystem == "scsi_generic" && StartsWith(parts[0], "sg")) return ScsiGeneric(uevent, parts[0], notice);
  return false;
}

bool UeventTranslator::Usb(const Uevent& uevent, Notice* notice) {
  unsigned vid = 0, pid = 0, bcd = 0;
  if (uevent.Get("DEVTYPE") != "usb_device") return false;
  // PRODUCT holds hexadecimal numbers without leading zeros: "55c/e618/100" gives vid_055c and
  // pid_e618. The third number is needed for the match but not used.
  if (std::sscanf(uevent.Get("PRODUCT").c_str(), "%x/%x/%x", &vid, &pid, &bcd) != 3) return false;
  char path[200];
  std::snprintf(path, sizeof(path), "\\\\?\\usb#vid_%04x&pid_%04x#%s#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                vid & 0xFFFF, pid & 0xFFFF, ComponentsFromEnd(uevent.devpath)[0].c_str());
  notice->interface_class = GUID_DEVINTERFACE_USB_DEVICE;
  notice->path = path;
  return true;
}

bool UeventTranslator::Hidraw(const Uevent& uevent, const std::string& node, Notice* notice) {
  std::string path;
  auto known = paths_.find(node);
  // An arrival prefers fresh sysfs data, since the node name may now belong to another device. The
  // remembered path comes next, and the IDs in the devpath are the last resort.
  if (notice->event == DBT_DEVICEARRIVAL && devpaths::HidNodePath(root_, node, &path)) {
    paths_[node] = path;
  } else if (known != paths_.end()) {
    path = known->second;
  } else {
    // ".../<bus>:<vid>:<pid>.<instance>/hidraw/<node>"
    const std::vector<std::string> parts = ComponentsFromEnd(uevent.devpath);
    // The third component from the end, such as "0003:055C:E618.0001", holds the IDs. A path made
    // from it is not remembered.
    unsigned bus = 0, vid = 0, pid = 0, instance = 0;
    if (parts.size() < 3 || std::sscanf(parts[2].c_str(), "%x:%x:%x.%x", &bus, &vid, &pid, &instance) != 4)
      return false;
    path = devpaths::HidPath(vid, pid, node);
  }
  // Forgets the node so that a later device with the same name does not inherit this path.
  if (notice->event == DBT_DEVICEREMOVECOMPLETE) paths_.erase(node);
  notice->interface_class = GUID_DEVINTERFACE_HID;
  notice->path = path;
  return true;
}

bool UeventTranslator::ScsiGeneric(const Uevent&, const std::string& node, Notice* notice) {
  std::string path;
  auto known = paths_.find(node);
  if (notice->event == DBT_DEVICEARRIVAL && devpaths::CdromNodePath(root_, node, &path)) {
    paths_[node] = path;
  } else if (notice->event == DBT_DEVICEREMOVECOMPLETE && known != paths_.end()) {
    path = known->second;
    paths_.erase(known);
  } else {
    return false;  // not a CD-ROM
  }
  notice->interface_class = GUID_DEVINTERFACE_CDROM;
  notice->path = path;
  return true;
}

bool UeventTranslator::Block(const Uevent& uevent, const std::string& node, Notice* notice) {
  notice->volume = true;
  notice->event = EventOf(uevent.action);
  if (uevent.action == "change" && uevent.Get("DISK_MEDIA_CHANGE") == "1") {
    unsigned long long sectors = 0;
    // The size tells whether a medium is present. A file that cannot be read leaves 0, which is
    // reported as a removal.
    std::ifstream(root_ + "/sys/class/block/" + node + "/size") >> sectors;
    notice->event = sectors > 0 ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    notice->flags = DBTF_MEDIA;
  }
  return notice->event != 0;
}

}  // namespace devnotify
}  // namespace platform
