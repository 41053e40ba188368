// Interface paths of device-tree nodes, as the interface listing and the device-change
// notifications give them: "\\?\hid#vid_xxxx&pid_xxxx#<node>#{4d1e55b2-...}" for hidraw nodes,
// "\\?\usbstor#cdrom&ven_<vendor>&prod_<model>#<node>#{53f56308-...}" for SCSI generic nodes of type 5.
#pragma once

#include <string>
#include <vector>

namespace platform {
namespace devpaths {

std::string HidPath(unsigned vid, unsigned pid, const std::string& node);
// From the node's sysfs entries under the tree root; false when they do not make a path.
bool HidNodePath(const std::string& root, const std::string& node, std::string* path);
bool CdromNodePath(const std::string& root, const std::string& node, std::string* path);

// The present interfaces (sysfs entries and /dev node), in the order of the node numbers, at most 64.
std::vector<std::string> ListHid(const std::string& root);
std::vector<std::string> ListCdrom(const std::string& root);

// The node field of an interface path ("hidraw0", "sg1"), or "".
std::string NodeOfPath(const std::string& path);

}  // namespace devpaths
}  // namespace platform
