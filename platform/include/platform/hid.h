// SetupAPI device-interface listing and the HID calls (hid.dll), over Linux sysfs and hidraw.
// Two interface classes are listed: HID interfaces (hidraw nodes, paths
// "\\?\hid#vid_xxxx&pid_xxxx#<node>#{4d1e55b2-...}") and CD-ROM interfaces (SCSI generic nodes of
// type 5, paths "\\?\usbstor#cdrom&ven_<vendor>&prod_<model>#<node>#{53f56308-...}" with the vendor
// and model texts of the node, blanks as "_"). At most 64 interfaces of a class are listed.
#pragma once

#include <string>

#include "platform/com_base.h"
#include "platform/devio.h"
#include "platform/types.h"

typedef PVOID HDEVINFO;
typedef BYTE BOOLEAN;
typedef const char* PCSTR;

#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

typedef struct _SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;  // set to sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) by the caller
  CHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

typedef struct _SP_DEVINFO_DATA SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

extern const GUID GUID_DEVINTERFACE_HID;
extern const GUID GUID_DEVINTERFACE_CDROM;

// The set of present interfaces of the class; INVALID_HANDLE_VALUE for any other class.
HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// ERROR_INSUFFICIENT_BUFFER with the size needed when the detail does not fit.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

typedef LONG NTSTATUS;
#define HIDP_STATUS_SUCCESS ((NTSTATUS)0x00110000)
#define HIDP_STATUS_INVALID_PREPARSED_DATA ((NTSTATUS)0xC0110001)

typedef USHORT USAGE;
typedef struct _HIDP_PREPARSED_DATA* PHIDP_PREPARSED_DATA;

typedef struct _HIDP_CAPS {
  USAGE Usage;
  USAGE UsagePage;
  USHORT InputReportByteLength;    // report ID byte included
  USHORT OutputReportByteLength;
  USHORT FeatureReportByteLength;
  USHORT Reserved[17];
  USHORT NumberLinkCollectionNodes;
  USHORT NumberInputButtonCaps;
  USHORT NumberInputValueCaps;
  USHORT NumberInputDataIndices;
  USHORT NumberOutputButtonCaps;
  USHORT NumberOutputValueCaps;
  USHORT NumberOutputDataIndices;
  USHORT NumberFeatureButtonCaps;
  USHORT NumberFeatureValueCaps;
  USHORT NumberFeatureDataIndices;
} HIDP_CAPS, *PHIDP_CAPS;

void HidD_GetHidGuid(GUID* HidGuid);
// Reads the device's report descriptor (sysfs "report_descriptor" beside its node).
BOOLEAN HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData);
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData);
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities);
// Drops the input reports waiting on the handle.
BOOLEAN HidD_FlushQueue(HANDLE HidDeviceObject);
// ReportBuffer[0] holds the report ID; the whole report comes back in the buffer. A node that does
// not answer within 5000 ms fails the call.
BOOLEAN HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength);

namespace platform {

// Largest input, output and feature report of a HID report descriptor, in bytes, with the report ID
// byte (Windows' byte lengths): 0 for a kind the descriptor has none of.
struct HidReportSizes {
  USHORT input = 0;
  USHORT output = 0;
  USHORT feature = 0;
};
HidReportSizes ParseHidReportDescriptor(const unsigned char* descriptor, size_t length);

// The hidraw request that reads a feature report of the given length (HIDIOCGFEATURE).
unsigned long HidFeatureRequest(unsigned long length);

}  // namespace platform
