// Device files: CreateFileA on device interface paths, overlapped ReadFile and WriteFile, CancelIo.
// An interface path that the SetupAPI calls of platform/hid.h listed names a node of the device tree:
// the real /sys and /dev, or the same layout under the configuration root when it holds a "sys"
// folder (test trees). A real node is a character device (hidraw, SCSI generic); in a test tree a
// node may be a Unix SOCK_SEQPACKET socket whose messages follow the framing of devnode_wire below.
#pragma once

#include <string>

#include "platform/fileapi.h"
#include "platform/kernel.h"
#include "platform/types.h"

#ifndef ERROR_SEM_TIMEOUT
#define ERROR_SEM_TIMEOUT 121L
#endif
#ifndef ERROR_DEVICE_NOT_CONNECTED
#define ERROR_DEVICE_NOT_CONNECTED 1167L
#endif

// CreateFileA opens a device interface path (platform/fileapi.h declares it with ReadFile and
// WriteFile). On a device file, with an OVERLAPPED record: TRUE when the request completed at once
// (the event is set as well), else FALSE with ERROR_IO_PENDING while it runs; the event is set when it
// ends. A read moves one report.

// Ends the pending requests of the handle; when it returns none of them touches its buffers any more.
BOOL CancelIo(HANDLE hFile);

namespace platform {

// Root of the device tree: "" for the real /sys and /dev, else the configuration root.
std::string DeviceTreeRoot();

// Messages on a socket node: one tag byte, then the body. Integers are little-endian.
namespace devnode_wire {
constexpr unsigned char kReport = 'R';      // body: one input or output report, report ID first
constexpr unsigned char kGetFeature = 'F';  // host: report ID, length (2); node: the feature report
constexpr unsigned char kScsi = 'Q';        // host: ScsiRequest then data out; node: ScsiAnswer then data in
constexpr size_t kCdbSize = 16;
constexpr size_t kSenseSize = 32;
// direction: 0 none, 1 to the device, 2 from the device.
constexpr size_t kScsiRequestSize = 1 + 1 + kCdbSize + 4 + 4;   // direction, cdb length, cdb, length, ms
constexpr size_t kScsiAnswerSize = 1 + 1 + 4 + kSenseSize;     // status, sense length, residue, sense
constexpr size_t kMaxMessage = 1 + kScsiRequestSize + 65536;
}  // namespace devnode_wire

}  // namespace platform
