// SetupAPI interface listing over sysfs: hidraw nodes for the HID class, SCSI generic nodes of type
// 5 (CD-ROM) for the CD-ROM class.
#include <cstring>
#include <string>
#include <vector>

#include "interface_paths.h"
#include "platform/hid.h"

// The same values stand as text at the end of the paths that interface_paths.cpp builds, so the
// two must be changed together.
const GUID GUID_DEVINTERFACE_HID = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
const GUID GUID_DEVINTERFACE_CDROM = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

namespace {

// A snapshot taken when the set is made: nodes that come or go later do not change it, so member
// indexes stay valid until the set is destroyed.
struct InterfaceSet {
  GUID guid;
  std::vector<std::string> paths;
};

// Both null and INVALID_HANDLE_VALUE, the failure result of SetupDiGetClassDevsA, count as no set.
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
  // A class that is neither HID nor CD-ROM still gets a set, an empty one, so enumeration ends at
  // index 0 instead of the call failing.
  auto* set = new InterfaceSet{*ClassGuid, {}};
  if (*ClassGuid == GUID_DEVINTERFACE_HID) {
    set->paths = platform::devpaths::ListHid(root);
  } else if (*ClassGuid == GUID_DEVINTERFACE_CDROM) {
    set->paths = platform::devpaths::ListCdrom(root);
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
  // Callers count MemberIndex up from 0 until this error tells them that the list is at its end.
  if (*InterfaceClassGuid != set->guid || MemberIndex >= set->paths.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  DeviceInterfaceData->InterfaceClassGuid = set->guid;
  DeviceInterfaceData->Flags = 1;  // SPINT_ACTIVE
  // Carries the index over to SetupDiGetDeviceInterfaceDetailA, which finds the path by it, so the
  // caller must pass the record on unchanged and with the same set.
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
  // The fixed part before DevicePath, the characters and the closing NUL: a path of 72 characters
  // needs that offset plus 73.
  const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  // Stored before the buffer is checked, so a first call without a buffer fails but still learns
  // the size to allocate.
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
  // Frees the paths too; the handle must not be used again.
  delete set;
  return TRUE;
}
