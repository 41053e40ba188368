/*
 * Builds the interface path of a device node from its sysfs entries, and takes the node name back
 * out of such a path. Listing collects numbered nodes of one sysfs class, asks a path builder for
 * each, and keeps those that also have a /dev node. Every lookup starts at the given tree root,
 * and nothing is cached between calls. The node name is the third field between "#" signs, so the
 * text before it must not contain that sign.
 */
#include "interface_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace platform {
namespace devpaths {
namespace {

constexpr size_t kMaxInterfaces = 64;
constexpr size_t kMaxField = 64;

// A file that is missing or empty gives an empty string, so callers need no separate error check.
std::string ReadLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

bool Exists(const std::string& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0;
}

// Node names with the given prefix, in the order of their numbers.
std::vector<std::string> Nodes(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) continue;
      // At most nine digits may follow the prefix, which keeps std::stoul below from overflowing.
      // "sg12" passes, "sg1a" does not.
      if (name.size() > prefix.size() + 9 || name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
        continue;
      names.push_back(name);
    }
    ::closedir(dir);
  }
  // Compares numbers, not text, so that hidraw2 comes before hidraw10.
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return std::stoul(a.substr(prefix.size())) < std::stoul(b.substr(prefix.size()));
  });
  return names;
}

// Device text as a path field: printable, no separators, blanks as "_", at most 64 characters.
std::string PathField(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.pop_back();
  std::string field;
  for (char c : text) {
    if (field.size() >= kMaxField) break;
    unsigned char u = static_cast<unsigned char>(c);
    // A "#" left in the text would shift the fields that NodeOfPath counts. "CD ROM" becomes
    // "CD_ROM".
    field += (u <= 0x20 || u >= 0x7F || c == '#' || c == '\\' || c == '/') ? '_' : c;
  }
  return field;
}

// "HID_ID=0003:0000055C:0000E618" from the uevent file of the HID device.
bool HidIds(const std::string& uevent, unsigned* vid, unsigned* pid) {
  std::ifstream in(uevent);
  std::string line;
  while (std::getline(in, line)) {
    unsigned bus = 0;
    // The bus number is read only to get past it; a line counts only when all three numbers
    // convert.
    if (std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, vid, pid) == 3) return true;
  }
  return false;
}

// The node's path when its sysfs entries make one and its /dev node exists.
std::vector<std::string> ListPresent(const std::string& root, const std::string& cls, const std::string& prefix,
                                     bool (*path_of)(const std::string&, const std::string&, std::string*)) {
  std::vector<std::string> paths;
  for (const std::string& node : Nodes(root + "/sys/class/" + cls, prefix)) {
    std::string path;
    if (!path_of(root, node, &path) || !Exists(root + "/dev/" + node)) continue;
    paths.push_back(path);
    // The limit counts accepted nodes, so skipped ones do not use it up.
    if (paths.size() == kMaxInterfaces) break;
  }
  return paths;
}

}  // namespace

// Keeps the low 16 bits of each ID and prints four lowercase digits: 0000055C becomes 055c.
std::string HidPath(unsigned vid, unsigned pid, const std::string& node) {
  char path[160];
  std::snprintf(path, sizeof(path), "\\\\?\\hid#vid_%04x&pid_%04x#%s#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                vid & 0xFFFF, pid & 0xFFFF, node.c_str());
  return path;
}

bool HidNodePath(const std::string& root, const std::string& node, std::string* path) {
  unsigned vid = 0, pid = 0;
  if (!HidIds(root + "/sys/class/hidraw/" + node + "/device/uevent", &vid, &pid)) return false;
  *path = HidPath(vid, pid, node);
  return true;
}

bool CdromNodePath(const std::string& root, const std::string& node, std::string* path) {
  const std::string device = root + "/sys/class/scsi_generic/" + node + "/device";
  // The type is compared as text; a node without a type file reads as "" and is refused here.
  if (ReadLine(device + "/type") != "5") return false;
  *path = "\\\\?\\usbstor#cdrom&ven_" + PathField(ReadLine(device + "/vendor")) + "&prod_" +
          PathField(ReadLine(device + "/model")) + "#" + node + "#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
  return true;
}

std::vector<std::string> ListHid(const std::string& root) { return ListPresent(root, "hidraw", "hidraw", HidNodePath); }

std::vector<std::string> ListCdrom(const std::string& root) {
  return ListPresent(root, "scsi_generic", "sg", CdromNodePath);
}

// In "\\?\hid#vid_055c&pid_e618#hidraw0#{...}" the separators are at 7, 25 and 33, which gives the
// seven characters from 26. With fewer than three separators the npos carries through to the end
// and the result is "".
std::string NodeOfPath(const std::string& path) {
  size_t first = path.find('#');
  size_t second = first == std::string::npos ? first : path.find('#', first + 1);
  size_t third = second == std::string::npos ? second : path.find('#', second + 1);
  return third == std::string::npos ? "" : path.substr(second + 1, third - second - 1);
}

}  // namespace devpaths
}  // namespace platform
