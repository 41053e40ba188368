/*
 * Builds small trees of device, application, container, key, MAC and digest objects and checks how
 * their handle values are given out, looked up and made stale. The fixture hangs one tree in the
 * process-wide device list; its tests resolve values through that list, remove part of the tree
 * and resolve again. The handle counter, the device list and command_chunk_size are shared by the
 * whole process, so the fixture resets the counter before building and empties the list
 * afterwards. The later tests use objects on the stack that never enter the list.
 */
#include <gtest/gtest.h>

#include "skf/frame/status_word.h"
#include "skf/objects/gm_sc_dev_list.h"

namespace {

// The last two bytes become the application id, high byte first: 0x12, 0x34 gives 0x1234.
const uint8_t kOpenReply[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};

// A tree of one device with one application, container, key and MAC, and one digest.
class HandleModel : public ::testing::Test {
protected:
    // The counter is reset before the first object is made, because every constructor takes the
    // next value. The order of creation below therefore fixes the values the tests expect, from
    // 0x3000 for the device to 0x3005 for the digest.
    void SetUp() override {
        skf::set_handle_counter(skf::kFirstHandleValue);
        dev = new skf::gm_sc_dev("Runmoor Velka BrioC 00 00");
        list().append(dev);
        app = dev->add_application(kOpenReply, "APP1");
        cont = app->add_container(7, "CONT1");
        key = cont->add_key(0x21, 0x401);
        mac = cont->add_mac(0x21, 0x401);
        digest = dev->add_digest(1);
    }
    // Also runs after the test that has already removed the device, so destroy_all has to accept
    // an empty list.
    void TearDown() override { list().destroy_all(); }
    static skf::gm_sc_dev_list& list() { return skf::gm_sc_dev_list::instance(); }

    // Plain pointers into the tree. Once a test removes an owner, the pointers below it must not
    // be read, so tests copy the handle values first.
    skf::gm_sc_dev* dev;
    skf::gm_sc_app* app;
    skf::gm_sc_cont* cont;
    skf::gm_sc_key* key;
    skf::gm_sc_mac* mac;
    skf::gm_sc_digest* digest;
};

TEST_F(HandleModel, ValuesRiseByOneFromTheFirstValueAndCarryKinds) {
    const struct { skf::gm_handle* h; uint32_t value; int32_t kind; } rows[] = {
        {dev, 0x3000, skf::kKindDevice}, {app, 0x3001, skf::kKindApplication}, {cont, 0x3002, skf::kKindContainer},
        {key, 0x3003, skf::kKindSessionKey}, {mac, 0x3004, skf::kKindMac}, {digest, 0x3005, skf::kKindDigest},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.h->value, r.value);
        EXPECT_EQ(r.h->kind, r.kind);
    }
    EXPECT_EQ(app->app_id, 0x1234u);
    // The key and the MAC carry the id of their container, the 7 given to add_container.
    EXPECT_EQ(key->cont_id, 7u);
    EXPECT_EQ(mac->cont_id, 7u);
    // A device that is destroyed at once still uses up a value.
    delete new skf::gm_sc_dev("gone");
    // The tree used 0x3000 to 0x3005 and the deleted device 0x3006, so values are not handed out
    // again.
    EXPECT_EQ(skf::gm_sc_dev("next").value, 0x3007u);
}

// Each lookup can also report the owners on the way down. Those pointers may be left out, as the
// calls with a value alone show.
TEST_F(HandleModel, LookupsByKindWithOwners) {
    skf::gm_sc_dev* d = nullptr;
    skf::gm_sc_app* a = nullptr;
    skf::gm_sc_cont* c = nullptr;
    EXPECT_EQ(list().find_device(dev->value), dev);
    EXPECT_EQ(list().find_application(app->value, &d), app);
    EXPECT_EQ(d, dev);
    EXPECT_EQ(list().find_container(cont->value, &d, &a), cont);
    EXPECT_EQ(a, app);
    EXPECT_EQ(list().find_session_key(key->value, &d, &a, &c), key);
    EXPECT_EQ(c, cont);
    EXPECT_EQ(list().find_mac(mac->value, &d, &a, &c), mac);
    EXPECT_EQ(list().find_digest(digest->value, &d), digest);

    // A valid value of another kind is not found.
    EXPECT_EQ(list().find_session_key(cont->value), nullptr);
    EXPECT_EQ(list().find_container(app->value), nullptr);
    EXPECT_EQ(list().find_device(app->value), nullptr);
    EXPECT_EQ(list().find_mac(key->value), nullptr);
    EXPECT_EQ(list().find_digest(dev->value), nullptr);
}

TEST_F(HandleModel, HandlesGoStaleWithTheirOwner) {
    // Copied now, because the objects go away with the application and only their old values can
    // still be asked for.
    uint32_t c = cont->value, k = key->value, m = mac->value;
    dev->remove_application(app);
    EXPECT_EQ(list().find_container(c), nullptr);
    EXPECT_EQ(list().find_session_key(k), nullptr);
    EXPECT_EQ(list().find_mac(m), nullptr);
    // Removal works downwards only: the owner of the removed application stays in the list.
    EXPECT_NE(list().find_device(dev->value), nullptr);
}

TEST_F(HandleModel, DisconnectRemovesEverythingBelowTheDevice) {
    uint32_t values[] = {app->value, cont->value, key->value, mac->value, digest->value};
    uint32_t dv = dev->value;
    // 0 means the device was in the list and is now gone. From here dev is dangling, which is why
    // dv was saved above.
    EXPECT_EQ(list().remove_device(dev), 0);
    EXPECT_EQ(list().find_device(dv), nullptr);
    EXPECT_EQ(list().find_application(values[0]), nullptr);
    EXPECT_EQ(list().find_container(values[1]), nullptr);
    EXPECT_EQ(list().find_session_key(values[2]), nullptr);
    EXPECT_EQ(list().find_mac(values[3]), nullptr);
    EXPECT_EQ(list().find_digest(values[4]), nullptr);
}

TEST_F(HandleModel, CloseByValue) {
    uint32_t k = key->value;
    EXPECT_EQ(cont->close_key(k), 0u);
    EXPECT_EQ(list().find_session_key(k), nullptr);
    EXPECT_EQ(cont->close_key(k), 0u) << "empty list";
    // The new key takes the next value, 0x3006, so the list is no longer empty but still has
    // nothing with the old value 0x3003.
    cont->add_key(1, 0x401);
    EXPECT_EQ(cont->close_key(k), 0x0A000001u) << "not in a non-empty list";
    EXPECT_EQ(cont->close_mac(mac->value), 0u);
    EXPECT_EQ(dev->close_digest(digest->value), 0u);
}

// Names need not be unique. A search by name is case-sensitive and returns the object added first,
// while removal by name takes every match.
TEST_F(HandleModel, SameNameTwiceGivesTwoObjectsAndBothGo) {
    skf::gm_sc_app* twin = dev->add_application(kOpenReply, "APP1");
    EXPECT_NE(twin->value, app->value);
    EXPECT_EQ(dev->find_application_named("APP1"), app);
    EXPECT_EQ(dev->find_application_named("app1"), nullptr);
    uint32_t a = app->value, b = twin->value;
    dev->remove_applications_named("APP1");
    EXPECT_EQ(list().find_application(a), nullptr);
    EXPECT_EQ(list().find_application(b), nullptr);
    EXPECT_EQ(dev->applications.count(), 0);
}

TEST_F(HandleModel, ContainersByName) {
    // With this one there are two containers named CONT1 and, after the next line, one named
    // OTHER, so removing CONT1 must leave a count of 1.
    skf::gm_sc_cont* second = app->add_container(8, "CONT1");
    app->add_container(9, "OTHER");
    EXPECT_EQ(app->find_container_named("CONT1"), cont);
    app->remove_containers_named("CONT1");
    EXPECT_EQ(app->find_container_named("CONT1"), nullptr);
    (void)second;
    EXPECT_EQ(app->containers.count(), 1);
}

TEST_F(HandleModel, FirstKey) {
    skf::gm_sc_app* a;
    skf::gm_sc_cont* c;
    skf::gm_sc_key* k;
    dev->first_key(&a, &c, &k);
    EXPECT_EQ(a, app);
    EXPECT_EQ(c, cont);
    EXPECT_EQ(k, key);
    // The three pointers still hold the results of the first call, so the null checks show that
    // first_key writes all of them even when there is no key.
    skf::gm_sc_dev empty("empty");
    empty.first_key(&a, &c, &k);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(k, nullptr);
}

// Each name of 300 characters is cut to its own limit, 259, 31 or 127, and the terminator follows
// the kept text; without it, building the string would read past the name.
TEST(ObjectNames, LongNamesAreCutAndTerminated) {
    std::string long_name(300, 'n');
    skf::gm_sc_dev dev(long_name.c_str());
    EXPECT_EQ(std::string(dev.name).size(), 259u);
    skf::gm_sc_app app(1, long_name.c_str());
    EXPECT_EQ(std::string(app.name).size(), 31u);
    skf::gm_sc_cont cont(1, long_name.c_str());
    EXPECT_EQ(std::string(cont.name).size(), 127u);
}

TEST(DeviceObject, ConnectionValues) {
    skf::gm_sc_dev dev("d");
    EXPECT_EQ(dev.max_data_size, 1024u);
    EXPECT_FALSE(dev.is_connected());
    uint8_t record[288] = {};
    // Bytes 224 and 225 hold the buffer size, high byte first, and 32 is taken off: 0x0420 is
    // 1056, giving 1024. The second record has 0x0820, which is 2080 and gives 2048, or 0x800.
    record[224] = 0x04;
    record[225] = 0x20;
    dev.apply_dev_info(record);
    EXPECT_EQ(dev.max_data_size, 1024u);
    EXPECT_EQ(skf::command_chunk_size, 1024);
    record[224] = 0x08;
    record[225] = 0x20;
    skf::gm_sc_dev second("e");
    second.apply_dev_info(record);
    EXPECT_EQ(skf::command_chunk_size, 0x800) << "the device connected last sets the piece size";
    // Sets the shared piece size back to 1024 without reading a record.
    second.apply_short_dev_info();
    EXPECT_EQ(skf::command_chunk_size, 1024);
    dev.max_transfer = 0x10000;
    EXPECT_EQ(dev.fast_path_available(), 1);
    dev.max_transfer = 1024;
    EXPECT_EQ(dev.fast_path_available(), 0);
}

// append returns the new count; remove returns 0 when the node was in the list and 1 when it was
// not.
TEST(NodeList, AppendRemoveAndCursor) {
    skf::vl_node_list list;
    skf::gm_sc_mac a(1, 1, 1), b(2, 2, 2), c(3, 3, 3);
    EXPECT_EQ(list.append(&a), 1);
    EXPECT_EQ(list.append(&b), 2);
    EXPECT_EQ(list.append(&c), 3);
    EXPECT_EQ(list.first(), &a);
    EXPECT_EQ(list.next(), &b);
    // The cursor stands on b here. Removing b must leave the cursor usable, so that the following
    // next still reaches c instead of ending or starting again.
    EXPECT_EQ(list.remove(&b), 0) << "removing the cursor's node";
    EXPECT_EQ(list.next(), &c);
    EXPECT_EQ(list.next(), nullptr);
    EXPECT_EQ(list.remove(&b), 1);
    EXPECT_EQ(list.count(), 2);
    // The nodes are local variables, so clear may only unlink them and must not delete them.
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.remove(&a), 1);
}

}  // namespace
