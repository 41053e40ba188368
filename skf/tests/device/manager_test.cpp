// Reader discovery: filter matching, new and gone readers, the device walk.
#include <gtest/gtest.h>

#include "device_test_kit.h"
#include "skf/device/device_base.h"
#include "skf/device/device_sc_manager.h"

namespace {

using devtest::DeviceLayerTest;

// A filter string and the number of readers it should find among the four names added below.
struct filter_case {
    const char* filter;
    int listed;
};

TEST_F(DeviceLayerTest, FilterMatchingByReaderNameWord) {
    for (const char* reader : {"Runmoor Velka A", "RunmoorVelka B", "Runmoor velka C", "Other Reader"})
        pcsc->AddReader(reader);
    // The first token is searched in the reader names. The second must exist but need not match:
    // none of the names has an "x". " Velka" finds just "Runmoor Velka A", as "RunmoorVelka B" has
    // no blank before the word.
    const filter_case cases[] = {
        {"Velka,x", 2},          // case-sensitive substring
        {" Velka,x", 1},         // two tokens: the blank stays part of the word
        {" Velka,x,rest", 2},    // three tokens: blanks removed
        {",,Velka,,x", 2},       // empty tokens skipped
        {"Velka", 0},            // no second token
        {"", 0},
        {"velka,x", 1},
    };
    for (const auto& c : cases) {
        skf::reader_name_list names;
        EXPECT_EQ(skf::device_sc_manager::instance().list_devices(c.filter, names), c.listed) << c.filter;
    }
}

TEST_F(DeviceLayerTest, NewAndGoneReadersBetweenEnumerations) {
    auto& manager = skf::device_sc_manager::instance();
    pcsc->AddReader(devtest::kReaderA);
    pcsc->AddReader(devtest::kReaderB);
    // Start at -1 so that a 0 below proves the call wrote it.
    int32_t gone = -1, added = -1;
    EXPECT_EQ(manager.enumerate(&gone, &added, devtest::kFilter), 2);
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(added, 2);
    // A second look finds the same readers, adds none, and moves their devices from new to
    // present.
    EXPECT_EQ(manager.enumerate(&gone, &added, devtest::kFilter), 2);
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(added, 0);
    for (skf::device_node* n = manager.head(); n; n = n->next) EXPECT_EQ(n->device->state(), skf::kDevPresent);

    pcsc->RemoveReader(devtest::kReaderA);
    // The result counts the readers still there. The gone device stays in the list, marked
    // kDevGone, until drop_removed deletes it, so pointers to it hold until then and not after.
    EXPECT_EQ(manager.enumerate(&gone, &added, devtest::kFilter), 1);
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(manager.find_by_path(devtest::kReaderA)->state(), skf::kDevGone);
    manager.drop_removed();
    EXPECT_EQ(manager.find_by_path(devtest::kReaderA), nullptr);
    EXPECT_EQ(manager.count(), 1);

    pcsc->AddReader(devtest::kReaderA);
    EXPECT_EQ(manager.enumerate(&gone, &added, devtest::kFilter), 2);
    EXPECT_EQ(added, 1);
    // The old device was dropped, so the returning reader gets a new one and starts as kDevNew.
    EXPECT_EQ(manager.find_by_path(devtest::kReaderA)->state(), skf::kDevNew);

    // A gone device listed again before it was dropped is present, not new.
    pcsc->RemoveReader(devtest::kReaderB);
    manager.enumerate(&gone, &added, devtest::kFilter);
    pcsc->AddReader(devtest::kReaderB);
    manager.enumerate(&gone, &added, devtest::kFilter);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(manager.find_by_path(devtest::kReaderB)->state(), skf::kDevPresent);

    // No service: every device is gone.
    pcsc->StopService();
    EXPECT_EQ(manager.enumerate(&gone, &added, devtest::kFilter), 0);
    EXPECT_EQ(gone, 2);
}

TEST_F(DeviceLayerTest, WalkByStateAndRemovalDuringTheWalk) {
    for (const char* reader : {"Velka 1", "Velka 2", "Velka 3"}) pcsc->AddReader(reader);
    skf::sc_dev_refresh(devtest::kFilter);
    // The first refresh lists the readers as new, the second makes them present, which leaves no
    // kDevNew device for the next check.
    skf::sc_dev_refresh(devtest::kFilter);
    // A pointer value that is no device, to show that an empty walk sets it to null.
    skf::device_base* device = reinterpret_cast<skf::device_base*>(1);
    EXPECT_EQ(skf::sc_dev_first(&device, skf::kDevNew), nullptr);  // all present after a second look
    EXPECT_EQ(device, nullptr);

    std::vector<std::string> seen;
    skf::device_base* previous = nullptr;
    for (const char* name = skf::sc_dev_first(&device, skf::kDevAnyState); name;
         name = skf::sc_dev_next(&device, skf::kDevAnyState)) {
        seen.push_back(name);
        // Runs in the second round and deletes "Velka 1" while the walk stands on "Velka 2"; the
        // step to "Velka 3" must still work.
        if (previous) EXPECT_EQ(skf::sc_dev_remove(previous), 0);
        // Set in the first round and cleared afterwards, so one device is removed and two remain.
        previous = seen.size() == 1 ? device : nullptr;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Velka 1", "Velka 2", "Velka 3"}));
    EXPECT_EQ(skf::device_sc_manager::instance().count(), 2);
    // next after the end answers none again.
    EXPECT_EQ(skf::sc_dev_next(&device, skf::kDevAnyState), nullptr);
    EXPECT_EQ(skf::sc_dev_next(&device, skf::kDevAnyState), nullptr);
}

}  // namespace
