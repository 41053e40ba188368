// SetupAPI interface listing over sysfs: hidraw nodes for the HID class, SCSI generic nodes of type
// 5 (CD-ROM) for the CD-ROM class.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/hid.h"

const GUID GUID_DEVINTERFACE_HID = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
const GUID GUID_DEVINTERFACE_CDROM = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

namespace {

constexpr size_t kMaxInterfaces = 64;
constexpr size_t kMaxField = 64;

struct InterfaceSet {
  GUID guid;
  std::vector<std::string> paths;
};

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
      if (name.size() > prefix.size() + 9 || name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
        continue;
      names.push_back(name);
    }
    ::closedir(dir);
  }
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
    if (std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, vid, pid) == 3) return true;
  }
  return false;
}

std::vector<std::string> ListHid(const std::string& root) {
  std::vector<std::string> paths;
  const std::string cls = root + "/sys/class/hidraw";
  for (const std::string& node : Nodes(cls, "hidraw")) {
    unsigned vid = 0, pid = 0;
    if (!HidIds(cls + "/" + node + "/device/uevent", &vid, &pid)) continue;
    if (!Exists(root + "/dev/" + node)) continue;
    char path[160];
    std::snprintf(path, sizeof(path), "\\\\?\\hid#vid_%04x&pid_%04x#%s#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                  vid & 0xFFFF, pid & 0xFFFF, node.c_str());
    paths.push_back(path);
    if (paths.size() == kMaxInterfaces) break;
  }
  return paths;
}

std::vector<std::string> ListCdrom(const std::string& root) {
  std::vector<std::string> paths;
  const std::string cls = root + "/sys/class/scsi_generic";
  for (const std::string& node : Nodes(cls, "sg")) {
    const std::string device = cls + "/" + node + "/device";
    if (ReadLine(device + "/type") != "5") continue;
    if (!Exists(root + "/dev/" + node)) continue;
    paths.push_back("\\\\?\\usbstor#cdrom&ven_" + PathField(ReadLine(device + "/vendor")) + "&prod_" +
                    PathField(ReadLine(device + "/model")) + "#" + node + "#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}");
    if (paths.size() == kMaxInterfaces) break;
  }
  return paths;
}

InterfaceSet* AsSet(HDEVINFO set) {
  return set == nullptr || set == INVALID_HANDLE_VALUE ? nullptr : static_cast<InterfaceSet*>(set);
}

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR, HWND, DWORD Flags) {
  if (ClassGuid == nullptr || !(Flags & DIGCF_DEVICEINTERFACE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string root = platform::DeviceTreeRoot();
  auto* set = new InterfaceSet{*ClassGuid, {}};
  if (*ClassGuid == GUID_DEVINTERFACE_HID) {
    set->paths = ListHid(root);
  } else if (*ClassGuid == GUID_DEVINTERFACE_CDROM) {
    set->paths = ListCdrom(root);
  }
  return set;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA, const GUID* InterfaceClassGuid,
                                 DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  InterfaceSet* set = AsSet(DeviceInfoSet);
  if (set == nullptr || DeviceInterfaceData == nullptr || InterfaceClassGuid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (*InterfaceClassGuid != set->guid || MemberIndex >= set->paths.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  DeviceInterfaceData->InterfaceClassGuid = set->guid;
  DeviceInterfaceData->Flags = 1;  // SPINT_ACTIVE
  DeviceInterfaceData->Reserved = MemberIndex;
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA) {
  InterfaceSet* set = AsSet(DeviceInfoSet);
  if (set == nullptr || DeviceInterfaceData == nullptr || DeviceInterfaceData->Reserved >= set->paths.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string& path = set->paths[DeviceInterfaceData->Reserved];
  const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  if (RequiredSize) *RequiredSize = needed;
  if (DeviceInterfaceDetailData == nullptr || DeviceInterfaceDetailDataSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  InterfaceSet* set = AsSet(DeviceInfoSet);
  if (set == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete set;
  return TRUE;
}
