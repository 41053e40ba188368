// The hid.dll calls over hidraw: report sizes from the sysfs report descriptor, the input queue,
// feature reports (HIDIOCGFEATURE, or a tagged request on a socket node).
#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "../core/kernel_object.h"
#include "device_file.h"
#include "platform/hid.h"

// Holds only the three report lengths, not the descriptor. HidD_GetPreparsedData allocates it and
// HidD_FreePreparsedData deletes it, so the caller owns it in between.
struct _HIDP_PREPARSED_DATA {
  platform::HidReportSizes sizes;
};

namespace platform {
namespace {

constexpr DWORD kFeatureWaitMs = 5000;

// These values stay in force from item to item until replaced, so one Report Size can serve
// several Input, Output or Feature items.
struct Globals {
  uint32_t size = 0;
  uint32_t count = 0;
  uint32_t id = 0;
};

}  // namespace

// Adds size times count to the total of the report ID in force. The bytes 75 08 95 40 81 02 set
// size 8 and count 64, so Input gains 512 bits and the input length becomes 65 bytes.
HidReportSizes ParseHidReportDescriptor(const unsigned char* d, size_t length) {
  // Bits per report ID for input (0), output (1) and feature (2) items.
  std::map<uint32_t, uint64_t> bits[3];
  std::vector<Globals> stack;
  Globals g;
  size_t i = 0;
  while (i < length) {
    const unsigned char prefix = d[i++];
    if (prefix == 0xFE) {  // long item: size, tag, data
      if (i >= length) break;
      i += 2 + d[i];
      continue;
    }
    // The low two bits code a data length of 0, 1, 2 or 4 bytes, so code 3 means four.
    size_t size = prefix & 3;
    if (size == 3) size = 4;
    // An item cut off by the end of the data stops the walk; the totals gathered so far still
    // count.
    if (i + size > length) break;
    uint32_t value = 0;
    for (size_t k = 0; k < size; ++k) value |= static_cast<uint32_t>(d[i + k]) << (8 * k);
    i += size;
    switch (prefix & 0xFC) {
      case 0x74: g.size = value; break;   // Report Size
      case 0x94: g.count = value; break;  // Report Count
      case 0x84: g.id = value; break;     // Report ID
      case 0xA4: stack.push_back(g); break;  // Push
      case 0xB4:                              // Pop
        // A Pop without a matching Push leaves the current values as they are.
        if (!stack.empty()) {
          g = stack.back();
          stack.pop_back();
        }
        break;
      case 0x80: bits[0][g.id] += uint64_t{g.size} * g.count; break;  // Input
      case 0x90: bits[1][g.id] += uint64_t{g.size} * g.count; break;  // Output
      case 0xB0: bits[2][g.id] += uint64_t{g.size} * g.count; break;  // Feature
      default: break;
    }
  }
  auto largest = [](const std::map<uint32_t, uint64_t>& kind) -> USHORT {
    uint64_t best = 0;
    // Rounds the bits up to whole bytes and adds one for the report ID byte, which is counted even
    // when the descriptor uses no IDs. A kind without items has an empty map and stays at 0.
    for (const auto& entry : kind) best = std::max(best, (entry.second + 7) / 8 + 1);
    return static_cast<USHORT>(best > 0xFFFF ? 0xFFFF : best);
  };
  HidReportSizes sizes;
  sizes.input = largest(bits[0]);
  sizes.output = largest(bits[1]);
  sizes.feature = largest(bits[2]);
  return sizes;
}

// The request number itself encodes the buffer length, so it has to be built for each call.
unsigned long HidFeatureRequest(unsigned long length) { return HIDIOCGFEATURE(length); }

}  // namespace platform

void HidD_GetHidGuid(GUID* HidGuid) {
  if (HidGuid) *HidGuid = GUID_DEVINTERFACE_HID;
}

BOOLEAN HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
  auto file = platform::devio::FindDeviceFile(HidDeviceObject);
  if (!file || PreparsedData == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::ifstream in(file->location().sysfs_dir + "/report_descriptor", std::ios::binary);
  std::vector<unsigned char> descriptor((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators read the stream buffer directly and leave the stream's state alone, so this
  // catches a file that did not open; one that opened but gave no bytes is handled next.
  if (!in.good() && !in.eof()) return FALSE;
  if (descriptor.empty()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  *PreparsedData = new _HIDP_PREPARSED_DATA{platform::ParseHidReportDescriptor(descriptor.data(), descriptor.size())};
  return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
  delete PreparsedData;
  return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
  if (PreparsedData == nullptr || Capabilities == nullptr) return HIDP_STATUS_INVALID_PREPARSED_DATA;
  *Capabilities = HIDP_CAPS{};
  Capabilities->InputReportByteLength = PreparsedData->sizes.input;
  Capabilities->OutputReportByteLength = PreparsedData->sizes.output;
  Capabilities->FeatureReportByteLength = PreparsedData->sizes.feature;
  return HIDP_STATUS_SUCCESS;
}

BOOLEAN HidD_FlushQueue(HANDLE HidDeviceObject) {
  auto file = platform::devio::FindDeviceFile(HidDeviceObject);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!file->Drain()) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  return TRUE;
}

BOOLEAN HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
  auto file = platform::devio::FindDeviceFile(HidDeviceObject);
  if (!file || ReportBuffer == nullptr || ReportBufferLength == 0 || ReportBufferLength > 0xFFFF) {
    SetLastError(file ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* buffer = static_cast<unsigned char*>(ReportBuffer);
  if (!file->socket()) {
    // The first byte of the buffer names the wanted report on entry, and the kernel writes the
    // answer over the same buffer.
    if (::ioctl(file->fd(), platform::HidFeatureRequest(ReportBufferLength), buffer) < 0) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    return TRUE;
  }
  // Report ID, then the length with its low byte first: 65 goes out as 0x41 0x00. The 0xFFFF limit
  // above keeps the length within these two bytes.
  std::vector<unsigned char> request = {buffer[0], static_cast<unsigned char>(ReportBufferLength & 0xFF),
                                        static_cast<unsigned char>(ReportBufferLength >> 8)};
  if (!file->SendTagged(platform::devnode_wire::kGetFeature, request)) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  // The answer is waited for on the platform clock, so a virtual clock ends a silent node's wait.
  platform::kernel::WaitDeadline deadline(platform::kFeatureWaitMs);
  for (;;) {
    // Only -2 lets the loop go round again, and only until the deadline has expired; other
    // negative results end it at once. An answer of any length, even 0, is a success.
    long got = file->ReceiveTagged(platform::devnode_wire::kGetFeature, buffer, ReportBufferLength,
                                   static_cast<int>(deadline.NextSliceMs(50)));
    if (got >= 0) return TRUE;
    if (got != -2 || deadline.Expired()) break;
  }
  SetLastError(ERROR_SEM_TIMEOUT);
  return FALSE;
}
