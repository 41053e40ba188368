/*
 * Opens the path briefly to read its HID capabilities, then builds one of three transports from
 * the report sizes found. The probe handle is closed before a transport is constructed, and the
 * transport receives only the path. Failure is not reported: it ends in the same default as a
 * device with other report sizes.
 */
#include "skf_hid/device/hid_transport_choice.h"

#include "platform/hid.h"
#include "skf_hid/transport/device_winhid.h"
#include "skf_hid/transport/device_winhid_ctrl_io.h"
#include "skf_hid/transport/device_winhid_hs.h"

namespace skf {
namespace {

constexpr USHORT kWholeReport = 1093;
constexpr USHORT kFeatureChunk = 65;

bool read_hid_report_sizes(const char* path, HIDP_CAPS* caps) {
    // Full sharing lets the probe open a device that another handle, opened with compatible
    // sharing, already uses.
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    PHIDP_PREPARSED_DATA data = nullptr;
    bool ok = false;
    if (HidD_GetPreparsedData(handle, &data)) {
        ok = HidP_GetCaps(data, caps) == HIDP_STATUS_SUCCESS;
        // The preparsed data belongs to the HID library and is freed whether or not the
        // capabilities could be read.
        HidD_FreePreparsedData(data);
    }
    CloseHandle(handle);
    return ok;
}

}  // namespace

device_base* create_hid_transport(const char* path) {
    HIDP_CAPS caps{};
    if (read_hid_report_sizes(path, &caps)) {
        // The output size is tested first, so a device that has both a 1093-byte output report and
        // a 65-byte feature report gets device_winhid.
        if (caps.OutputReportByteLength == kWholeReport) return new device_winhid(path);
        if (caps.FeatureReportByteLength == kFeatureChunk) return new device_winhid_ctrl_io(path);
    }
    return new device_winhid_hs(path);
}

}  // namespace skf
