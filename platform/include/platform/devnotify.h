// Device-change notifications: RegisterDeviceNotificationA and the DEV_BROADCAST records, over the
// kernel's uevents. No thread is started.
//
// A window registered for an interface class gets WM_DEVICECHANGE (wParam DBT_DEVICEARRIVAL or
// DBT_DEVICEREMOVECOMPLETE, lParam a DEV_BROADCAST_DEVICEINTERFACE_A) for each add and remove of an
// interface of that class (of any class with DEVICE_NOTIFY_ALL_INTERFACE_CLASSES); every window with a
// registration also gets DEV_BROADCAST_VOLUME records for block media. The records reach the
// window's procedure on the window's thread, inside GetMessageA and PeekMessageA, which wait on the
// thread's queue and its uevent socket together.
//
// Uevents and the records they give:
//   SUBSYSTEM=usb, DEVTYPE=usb_device, PRODUCT=<vid>/<pid>/<bcd>: USB device interface
//       "\\?\usb#vid_xxxx&pid_xxxx#<kernel name, e.g. 1-2>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"
//   SUBSYSTEM=hidraw: HID interface, the listing's path (platform/hid.h); on removal the path the node
//       was listed or added with, else the IDs of the HID device in DEVPATH (".../0003:055C:DB08.0004/hidraw/hidraw3")
//   SUBSYSTEM=scsi_generic of type 5: CD-ROM interface, the listing's path; removals of nodes listed
//       or added as CD-ROMs
//   SUBSYSTEM=block (add, remove; change with DISK_MEDIA_CHANGE=1, DBTF_MEDIA, an arrival while the
//       medium has a size): volume, unit mask 0
//
// The uevents come from the kernel's NETLINK_KOBJECT_UEVENT socket (group 1; messages that are not the
// kernel's are dropped). In a device tree under the configuration root (platform/devio.h) they come
// from a Unix datagram socket "<root>/uevent/<pid>.<n>" instead (mode 0600, one per thread with
// registrations, removed with its last registration): a test sends each uevent to every socket of that
// folder as one datagram in the kernel's format, "<action>@<devpath>" NUL, then "KEY=value" NUL for
// ACTION, DEVPATH, SUBSYSTEM and the other keys.
#pragma once

#include "platform/com_base.h"
#include "platform/types.h"
#include "platform/window.h"

typedef PVOID HDEVNOTIFY;

#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001
#define DEVICE_NOTIFY_ALL_INTERFACE_CLASSES 0x00000004

#define DBT_DEVICEARRIVAL 0x8000
#define DBT_DEVICEREMOVECOMPLETE 0x8004

#define DBT_DEVTYP_VOLUME 0x00000002
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005

#define DBTF_MEDIA 0x0001

typedef struct _DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
} DEV_BROADCAST_HDR, *PDEV_BROADCAST_HDR;

typedef struct _DEV_BROADCAST_DEVICEINTERFACE_A {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  char dbcc_name[1];  // the interface path, NUL-terminated; dbcc_size covers it
} DEV_BROADCAST_DEVICEINTERFACE_A, *PDEV_BROADCAST_DEVICEINTERFACE_A;

typedef struct _DEV_BROADCAST_VOLUME {
  DWORD dbcv_size;
  DWORD dbcv_devicetype;
  DWORD dbcv_reserved;
  DWORD dbcv_unitmask;
  WORD dbcv_flags;
} DEV_BROADCAST_VOLUME, *PDEV_BROADCAST_VOLUME;

extern const GUID GUID_DEVINTERFACE_USB_DEVICE;

// The recipient is a window (DEVICE_NOTIFY_WINDOW_HANDLE); the filter a DEV_BROADCAST_DEVICEINTERFACE_A
// of at least 28 bytes naming the class. Null with ERROR_INVALID_WINDOW_HANDLE, ERROR_INVALID_DATA
// (another filter), ERROR_INVALID_PARAMETER, or the error of opening the uevent socket.
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
// FALSE with ERROR_INVALID_HANDLE for a handle that is not registered.
BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle);
