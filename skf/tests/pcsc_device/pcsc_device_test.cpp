// The device exports as a host uses them: the library loaded with dlopen, a simulated token in
// the vpcd reader of a private pcscd.
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "skf/frame/skf_types.h"
#include "testing/pcsc/SimTokenReader.h"
#include "testing/wait/WaitUntil.h"

namespace {

// Written out by hand because dlsym returns untyped addresses. The compiler can't compare these
// signatures with the library's exports, so a change there has to be repeated here.
struct DeviceApi {
    ULONG (*EnumDev)(BOOL, LPSTR, ULONG*);
    ULONG (*ConnectDev)(LPSTR, DEVHANDLE*);
    ULONG (*DisConnectDev)(DEVHANDLE);
    ULONG (*GetDevState)(LPSTR, ULONG*);
    ULONG (*GetDevInfo)(DEVHANDLE, DEVINFO*);
    ULONG (*GenRandom)(DEVHANDLE, BYTE*, ULONG);
    ULONG (*Transmit)(DEVHANDLE, BYTE*, ULONG, BYTE*, ULONG*);
    ULONG (*WaitForDevEvent)(LPSTR, ULONG*, ULONG*);
    ULONG (*CancelWaitForDevEvent)();
    ULONG (*SetEnumDeviceString)(const char*, const char*);
};

// Loaded once for the suite and shared by its tests, so settings made inside the library carry
// over from one test to the next.
void* g_module = nullptr;
DeviceApi g_api;

// A failed ASSERT returns from this helper only. The suite's set-up goes on to bind the remaining
// names, and each missing export is reported by name.
template <class F>
void bind(F& slot, const char* name) {
    slot = reinterpret_cast<F>(dlsym(g_module, name));
    ASSERT_NE(slot, nullptr) << name;
}

// The oem_text matches the word the library looks for by default; with another word the token
// would be hidden from every test.
const char* kProfile = "label = Velka Device\nserial = VD0001\nbuffer_size = 1056\noem_text = duvudeva\n";

// The exports take a non-const string. The pointer is good only while the string it came from
// lives.
char* s(const std::string& text) { return const_cast<char*>(text.c_str()); }

// Splits a list of zero-terminated names, ended by an empty name or by size. For "A", 0, "B", 0, 0
// with size 5 the index goes 0, 2, 4 and stops at the last zero.
std::vector<std::string> names_of(const char* list, ULONG size) {
    std::vector<std::string> names;
    for (ULONG i = 0; i < size && list[i]; i += static_cast<ULONG>(std::strlen(list + i)) + 1) names.push_back(list + i);
    return names;
}

class PcscDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Waits inside the library cost no real time.
        setenv("TOKENSUITE_VIRTUAL_CLOCK", "1", 1);
        g_module = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(g_module, nullptr) << dlerror();
        bind(g_api.EnumDev, "SKF_EnumDev");
        bind(g_api.ConnectDev, "SKF_ConnectDev");
        bind(g_api.DisConnectDev, "SKF_DisConnectDev");
        bind(g_api.GetDevState, "SKF_GetDevState");
        bind(g_api.GetDevInfo, "SKF_GetDevInfo");
        bind(g_api.GenRandom, "SKF_GenRandom");
        bind(g_api.Transmit, "SKF_Transmit");
        bind(g_api.WaitForDevEvent, "SKF_WaitForDevEvent");
        bind(g_api.CancelWaitForDevEvent, "SKF_CancelWaitForDevEvent");
        // Looked up without bind because this export may be missing; the pointer is then null and
        // the test that uses it skips that part.
        g_api.SetEnumDeviceString =
            reinterpret_cast<decltype(g_api.SetEnumDeviceString)>(dlsym(g_module, "VLF_SetEnumDeviceString"));
    }

    // The profile is set before the card goes in, so the library never meets the token without its
    // label and OEM word.
    void SetUp() override {
        ASSERT_NE(g_module, nullptr) << "the library did not load";
        ASSERT_NO_THROW(reader.start());
        reader.token(0).set_profile(sim_token::Profile::parse(kProfile));
        ASSERT_TRUE(reader.insert(0));
        name = reader.reader_name(0);
    }

    std::vector<std::string> enumerate() {
        char list[1024] = {};
        ULONG size = sizeof(list);
        EXPECT_EQ(g_api.EnumDev(TRUE, list, &size), SAR_OK);
        return names_of(list, size);
    }

    // Uses EXPECT because ASSERT can't be used in a function that returns a value. On failure the
    // handle normally stays null, so callers check it before going on.
    DEVHANDLE connect() {
        DEVHANDLE dev = nullptr;
        EXPECT_EQ(g_api.ConnectDev(s(name), &dev), SAR_OK);
        return dev;
    }

    pcsc_harness::SimTokenReader reader;
    std::string name;
};

TEST_F(PcscDeviceTest, ListConnectAndAddressTheToken) {
    EXPECT_EQ(enumerate(), std::vector<std::string>{name});
    if (g_api.SetEnumDeviceString) {
        // Another OEM name word hides the token, "*" turns the test off.
        g_api.SetEnumDeviceString(nullptr, "other");
        EXPECT_TRUE(enumerate().empty());
        g_api.SetEnumDeviceString(nullptr, "*");
        EXPECT_EQ(enumerate(), std::vector<std::string>{name});
        // Puts the default word back, since the setting lives in the shared library and would
        // otherwise reach the tests that follow.
        g_api.SetEnumDeviceString(nullptr, "duvudeva");
    }

    DEVHANDLE dev = connect();
    ASSERT_NE(dev, nullptr);
    DEVINFO info;
    ASSERT_EQ(g_api.GetDevInfo(dev, &info), SAR_OK);
    EXPECT_STREQ(info.Label, "Velka Device");
    EXPECT_STREQ(info.SerialNumber, "VD0001");

    // 2500 bytes is more than the profile's buffer_size of 1056, so the request is larger than one
    // such buffer.
    std::vector<BYTE> random(2500, 0);
    EXPECT_EQ(g_api.GenRandom(dev, random.data(), 2500), SAR_OK);
    EXPECT_NE(std::count(random.begin(), random.end(), 0), 2500);

    BYTE command[] = {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::vector<BYTE> reply(400, 0xEE);
    // The call is told of 100 bytes although the buffer has 400. Byte 100 must then keep its 0xEE,
    // which shows that nothing was written past the stated length.
    ULONG length = 100;
    EXPECT_EQ(g_api.Transmit(dev, command, sizeof(command), reply.data(), &length), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(reply[100], 0xEE);
    // The length goes in as room and comes out as size, so it is set again before the second try.
    length = static_cast<ULONG>(reply.size());
    EXPECT_EQ(g_api.Transmit(dev, command, sizeof(command), reply.data(), &length), SAR_OK);
    // 288 bytes of device record and the two status bytes 0x90, 0x00.
    ASSERT_EQ(length, 290u);
    EXPECT_EQ(reply[288], 0x90);
    EXPECT_EQ(reply[289], 0x00);

    // Starts at 9 so that the expected 1 can come only from the call.
    ULONG state = 9;
    EXPECT_EQ(g_api.GetDevState(s(name), &state), SAR_OK);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(g_api.DisConnectDev(dev), SAR_OK);
    // The closed handle is refused as a parameter and no longer reaches the token.
    EXPECT_EQ(g_api.GetDevInfo(dev, &info), SAR_INVALIDPARAMERR);
}

TEST_F(PcscDeviceTest, TokenOfAnotherOemIsHidden) {
    ASSERT_TRUE(reader.remove(0));
    reader.token(0).set_profile(sim_token::Profile::parse("label = Foreign\noem_text = other\n"));
    ASSERT_TRUE(reader.insert(0));
    char list[256];
    ULONG size = sizeof(list);
    EXPECT_EQ(g_api.EnumDev(TRUE, list, &size), SAR_OK);
    // An empty list is a success with size 0, not an error.
    EXPECT_EQ(size, 0u);
    DEVHANDLE dev = nullptr;
    // Knowing the reader's name does not get round the filter: connecting checks the OEM word as
    // well, and reports the token as removed.
    EXPECT_EQ(g_api.ConnectDev(s(name), &dev), SAR_DEVICE_REMOVED);
}

TEST_F(PcscDeviceTest, CommandAfterTheTokenWasTakenOutAndPutBack) {
    DEVHANDLE dev = connect();
    ASSERT_NE(dev, nullptr);
    ASSERT_TRUE(reader.remove(0));
    ASSERT_TRUE(reader.insert(0));
    BYTE random[32];
    // The handle from before the removal still works; the caller does not have to connect again.
    EXPECT_EQ(g_api.GenRandom(dev, random, sizeof(random)), SAR_OK);
    EXPECT_EQ(g_api.DisConnectDev(dev), SAR_OK);
}

TEST_F(PcscDeviceTest, CancelFromAnotherThreadEndsTheWait) {
    // Repeated: a cancel can come before the watcher's thread first runs.
    for (int round = 0; round < 20; ++round) {
        struct Wait {
            std::atomic<bool> done{false};
            std::atomic<ULONG> result{0};
        };
        // Held jointly by the test and the thread. If the wait never ends, the thread is detached
        // and outlives this round, so it must not refer to the test's local variables.
        auto wait = std::make_shared<Wait>();
        std::thread waiter([wait] {
            char names[256];
            ULONG size = sizeof(names);
            ULONG event = 0;
            // The result is stored before done is set, so whoever sees done as true can read the
            // final result.
            wait->result = g_api.WaitForDevEvent(names, &size, &event);
            wait->done = true;
        });
        // A cancel before the wait has started its watcher changes nothing, so it is repeated; every
        // other round cancels in bursts, to land between the watcher's start and its first pass.
        const int burst = round % 2 == 0 ? 200 : 1;
        const bool ended = testwait::WaitUntil([&] {
            // Stops as soon as the wait has ended, so a burst does not go on cancelling without
            // need.
            for (int i = 0; i < burst && !wait->done; ++i) {
                EXPECT_EQ(g_api.CancelWaitForDevEvent(), SAR_OK);
                std::this_thread::yield();
            }
            return wait->done.load();
        });
        if (!ended) {
            waiter.detach();  // a wait no cancel ends is left to the process's exit
            FAIL() << "no cancel ended the wait (round " << round << ")";
        }
        waiter.join();
        // A cancelled wait returns its own code, which tells it apart from a wait answered by an
        // event.
        EXPECT_EQ(wait->result, SAR_NOT_EVENTERR);
    }
}

}  // namespace
