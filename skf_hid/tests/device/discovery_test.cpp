// Listing, transport choice and the device list of the manager over a fake device tree.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "skf/device/device_base.h"
#include "skf_hid/device/device_manager.h"
#include "skf_hid/tests/helpers/device_tree_fixture.h"
#include "skf_hid/transport/device_winhid.h"
#include "skf_hid/transport/device_winhid_ctrl_io.h"
#include "skf_hid/transport/device_winhid_hs.h"
#include "skf_hid/transport/device_winscsi.h"

using namespace skf;
using sim_token::HidKind;

namespace {

// Puts CD-ROM and HID nodes into the fixture's temporary tree and checks what device_manager makes
// of them: the order and limit of list_devices, the transport class built for each node, and the
// state changes between enumerations. Nodes must be in tree_ before the manager is asked, since
// each call reads the tree as it then stands. In the filter the first comma field selects CD-ROMs
// by product word and the third selects HID devices by id. A missing third field lists no HID
// device, and a filter with one field lists nothing.
constexpr char kFilter[] = "brio,vid_055c&pid_db08,vid_055c&pid_e618";

class DiscoveryTest : public hid_test::DeviceTreeFixture {
protected:
    // The returned count bounds the copy, so the vector holds just the entries that the manager
    // reported, in its order.
    std::vector<std::string> listed(const char* filter) {
        reader_name_list names;
        std::memset(names, 0, sizeof(names));
        const int32_t n = manager_.list_devices(filter, names);
        return std::vector<std::string>(names, names + n);
    }

    device_manager manager_;
};

TEST_F(DiscoveryTest, HidPathsFirstThenLowerCasedCdromPaths) {
    auto& token = new_token("List");
    // Nodes go in as sg0, hidraw3, hidraw1, so the expected order cannot come from insertion
    // order.
    add_cdrom("sg0", token);
    add_hid("hidraw3", HidKind::kChunked, token);
    add_hid("hidraw1", HidKind::kReport, token);
    add_hid("hidraw2", HidKind::kReport, token, 0x1234);  // another product: not listed
    tree_->add_cdrom("sg1", "Other", "Drive");            // no product word
    tree_->add_cdrom("sg2", "Runmoor", "Brio Disk", 0);   // not a CD-ROM
    EXPECT_EQ(listed(kFilter), (std::vector<std::string>{hid_path("hidraw1"), hid_path("hidraw3"), cdrom_path("sg0")}));
    EXPECT_EQ(listed("brio,vid_055c&pid_db08"), (std::vector<std::string>{cdrom_path("sg0")}));
    // The empty first field switches CD-ROMs off, and the bar in the third field adds a second id,
    // which brings in hidraw2 between its neighbours.
    EXPECT_EQ(listed(",vid_055c&pid_db08,vid_055c&pid_e618|vid_055c&pid_1234"),
              (std::vector<std::string>{hid_path("hidraw1"), hid_path("hidraw2", 0x1234), hid_path("hidraw3")}));
    EXPECT_TRUE(listed("brio").empty());
}

TEST_F(DiscoveryTest, TransportFollowsTheReportSizes) {
    auto& token = new_token("Kinds");
    add_hid("hidraw0", HidKind::kReport, token);
    add_hid("hidraw1", HidKind::kChunked, token);
    add_hid("hidraw2", HidKind::kControlIo, token);
    add_cdrom("sg0", token);
    ASSERT_EQ(manager_.refresh(kFilter), 4);
    EXPECT_NE(dynamic_cast<device_winhid*>(manager_.find_by_path(hid_path("hidraw0").c_str())), nullptr);
    auto* chunked = manager_.find_by_path(hid_path("hidraw1").c_str());
    EXPECT_NE(dynamic_cast<device_winhid_hs*>(chunked), nullptr);
    // A cast to a base class also succeeds for a derived object, so the control-I/O type has to be
    // ruled out separately.
    EXPECT_EQ(dynamic_cast<device_winhid_ctrl_io*>(chunked), nullptr);
    EXPECT_NE(dynamic_cast<device_winhid_ctrl_io*>(manager_.find_by_path(hid_path("hidraw2").c_str())), nullptr);
    EXPECT_NE(dynamic_cast<device_winscsi*>(manager_.find_by_path(cdrom_path("sg0").c_str())), nullptr);
    // The cursor starts at null for the first device, and a null result from next ends the loop.
    for (device_node* node = nullptr; device_base* d = manager_.next(&node);) {
        EXPECT_EQ(d->state(), kDevNew);
        EXPECT_EQ(std::strlen(d->lock_name()), 28u);  // the device key
    }
}

TEST_F(DiscoveryTest, EnumerationMarksGoneAndNewDevices) {
    EXPECT_EQ(manager_.device_at(0), nullptr);
    auto& token = new_token("Marks");
    add_hid("hidraw0", HidKind::kChunked, token);
    add_cdrom("sg0", token);
    int32_t gone = -1, added = -1;
    ASSERT_EQ(manager_.enumerate(&gone, &added, kFilter), 2);
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(added, 2);
    device_base* first = manager_.find_by_path(hid_path("hidraw0").c_str());
    // With the tree unchanged, nothing is counted as gone or added, and the same object moves from
    // kDevNew to kDevPresent.
    ASSERT_EQ(manager_.enumerate(&gone, &added, kFilter), 2);
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(first->state(), kDevPresent);
    EXPECT_EQ(manager_.count(), 2);

    tree_->remove("hidraw0");
    ASSERT_EQ(manager_.enumerate(&gone, &added, kFilter), 1);
    EXPECT_EQ(gone, 1);
    // A vanished device leaves the returned count but stays in the list as kDevGone until
    // drop_removed, so the pointer can still be read here.
    EXPECT_EQ(first->state(), kDevGone);
    manager_.drop_removed();
    EXPECT_EQ(manager_.count(), 1);
    EXPECT_EQ(manager_.find_by_path(hid_path("hidraw0").c_str()), nullptr);

    // No endpoint serves this node, yet it is counted. The path was dropped before, so it comes
    // back as kDevNew and not as kDevPresent.
    tree_->add_hid("hidraw0", 0x055C, 0xE618, HidKind::kChunked);
    ASSERT_EQ(manager_.enumerate(&gone, &added, kFilter), 2);
    EXPECT_EQ(added, 1);
    device_base* again = manager_.find_by_path(hid_path("hidraw0").c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->state(), kDevNew);
    EXPECT_EQ(manager_.remove_device(nullptr), 1);
}

// The 20 HID and 14 CD-ROM nodes make 34, but 32 names come back. HID paths fill indexes 0 to 19
// and CD-ROMs 20 to 31, so index 31 is sg11, and sg12 and sg13 are left out. Index 19 being
// hidraw19 also shows numeric order: sorted as text, hidraw9 would be last.
TEST_F(DiscoveryTest, ThirtyThirdDeviceIsLeftOut) {
    for (int i = 0; i < 20; ++i) tree_->add_hid("hidraw" + std::to_string(i), 0x055C, 0xE618, HidKind::kChunked);
    for (int i = 0; i < 14; ++i) tree_->add_cdrom("sg" + std::to_string(i), "Runmoor", "Brio Disk");
    // Constructing the temporary stream creates an empty file and closes it at once.
    for (int i = 0; i < 20; ++i) std::ofstream(root_ + "/dev/hidraw" + std::to_string(i));
    for (int i = 0; i < 14; ++i) std::ofstream(root_ + "/dev/sg" + std::to_string(i));
    const auto names = listed(kFilter);
    ASSERT_EQ(names.size(), 32u);
    EXPECT_EQ(names[19], hid_path("hidraw19"));
    EXPECT_EQ(names[31], cdrom_path("sg11"));
}

}  // namespace
