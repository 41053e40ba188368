// Matching of device-change notifications against the device filter string.
#include <gtest/gtest.h>

#include "skf_hid/device/device_event_match.h"

namespace {

using skf::kDeviceArrival;
using skf::kDeviceArrivedMessage;
using skf::kDeviceLeftMessage;
using skf::kDeviceRemoveComplete;

// Feeds pairs of filter and device name to match_device_event and compares the message for an
// arrival, a removal and an unrelated event code, then checks the id-list search of match_any_id
// by itself. A result of 0 means that the event is ignored. The filters are lower case and the
// names mostly upper case, so the matching rows also depend on case being ignored.
constexpr char kBuildFilter[] = "brio,vid_055c&pid_db08,vid_055c&pid_e618";
constexpr char kUsbDb08[] = "\\\\?\\USB#VID_055C&PID_DB08#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr char kUsbE618[] = "\\\\?\\USB#VID_055C&PID_E618#0002#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr char kCdrom[] = "\\\\?\\USBSTOR#CdRom&Ven_Runmoor&Prod_Brio_Disk#1#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr char kOtherUsb[] = "\\\\?\\USB#VID_1234&PID_5678#0003#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
// Its id stands second in the lists of the table, so a match shows that the search goes past the
// first entry.
constexpr char kSecondIdOnly[] = "\\\\?\\USB#VID_0002#0004";

// An asterisk in either of the last two fields yields both messages for kOtherUsb, although no
// listed id fits that name.
TEST(DeviceEventMatch, FilterTable) {
    struct Case {
        const char* filter;
        const char* name;
        uint32_t arrival;
        uint32_t removal;
    } cases[] = {
        {kBuildFilter, kUsbDb08, kDeviceArrivedMessage, kDeviceLeftMessage},
        {kBuildFilter, kUsbE618, kDeviceArrivedMessage, kDeviceLeftMessage},
        {kBuildFilter, kCdrom, kDeviceArrivedMessage, kDeviceLeftMessage},
        {kBuildFilter, kOtherUsb, 0, 0},
        // An entry of field 2 wakes arrivals only.
        {"brio,vid_0001|vid_0002,vid_ffff", kSecondIdOnly, kDeviceArrivedMessage, 0},
        {"brio,vid_0001|vid_0002,vid_ffff|vid_0002", kSecondIdOnly, kDeviceArrivedMessage, kDeviceLeftMessage},
        {"brio,vid_0001,*", kOtherUsb, kDeviceArrivedMessage, kDeviceLeftMessage},
        {"brio,*,vid_0001", kOtherUsb, kDeviceArrivedMessage, kDeviceLeftMessage},
        // Two fields: no interface event at all.
        {"brio,vid_055c&pid_db08", kUsbDb08, 0, 0},
        {"", kUsbDb08, 0, 0},
        // Fields are not trimmed: " brio" is not in the name.
        {" brio,vid_1,vid_2", kCdrom, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " / " + c.name);
        EXPECT_EQ(skf::match_device_event(kDeviceArrival, c.filter, c.name), c.arrival);
        EXPECT_EQ(skf::match_device_event(kDeviceRemoveComplete, c.filter, c.name), c.removal);
        // This code gives 0 even in rows whose filter matches the name.
        EXPECT_EQ(skf::match_device_event(0x8001, c.filter, c.name), 0u);
    }
}

// The result is the zero-based position of the matching entry, so vid_2 in "vid_1|vid_2" gives 1,
// and -1 means no match. An empty entry ends the search, which hides a vid_2 behind it.
TEST(DeviceEventMatch, AnyIdStopsAtTheFirstEmptyEntry) {
    EXPECT_EQ(skf::match_any_id("usb#vid_2", "vid_1|vid_2"), 1);
    EXPECT_EQ(skf::match_any_id("usb#vid_2", "vid_1||vid_2"), -1);
    EXPECT_EQ(skf::match_any_id("usb#vid_2", ""), -1);
    EXPECT_EQ(skf::match_any_id("usb#vid_2", "vid_3"), -1);
    // The entry has 64 characters. Cutting it to 63 drops the final b, and what remains equals the
    // name.
    const std::string long_entry = std::string(63, 'a') + "b";
    EXPECT_EQ(skf::match_any_id(std::string(63, 'a').c_str(), long_entry.c_str()), 0);  // cut to 63
}

}  // namespace
