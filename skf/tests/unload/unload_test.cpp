// The library loaded, called and unloaded as a host that unloads plug-ins does. It is resident: a
// dlclose leaves it mapped with its state, a later dlopen finds the same instance, and load cycles
// hold no more descriptors, threads and kernel objects than the first loads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/pcsc_fake.h"
#include "skf/include/tokensuite/skf.h"
#include "testing/held/ProcessHeld.h"
#include "testing/token/SimToken.h"

namespace {

const char* kReader = "Runmoor Velka BrioC 00 00";
const char* kProfile = "label = Velka Device\nserial = VD0001\noem_text = duvudeva\n";

template <class F>
F find(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

bool mapped() {
    void* library = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) dlclose(library);
    return library != nullptr;
}

class Unload : public ::testing::Test {
protected:
    void SetUp() override {
        token.load_profile_text(kProfile);
        pcsc->AddReader(kReader);
        pcsc->InsertCard(kReader, [this](const std::vector<BYTE>& apdu) { return token.transmit(apdu); });
    }
    void TearDown() override { pcsc->RemoveReader(kReader); }

    // dlopen, SKF_EnumDev, dlclose; the library stays mapped.
    void cycle() {
        void* library = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto enum_dev = find<decltype(&SKF_EnumDev)>(library, "SKF_EnumDev");
        ASSERT_NE(enum_dev, nullptr);
        char names[1024] = {};
        ULONG size = sizeof(names);
        EXPECT_EQ(enum_dev(TRUE, names, &size), SAR_OK);
        EXPECT_STREQ(names, kReader);
        EXPECT_EQ(dlclose(library), 0);
        EXPECT_TRUE(mapped()) << "unmapped by dlclose";
    }

    std::shared_ptr<platform::FakePcsc> pcsc = std::make_shared<platform::FakePcsc>();
    platform::ScopedPcscApi scope{pcsc};
    sim_token::SimToken token;
};

TEST_F(Unload, LoadCyclesStayFlat) {
    EXPECT_TRUE(testheld::StaysFlat(100, [this] { cycle(); }));
}

// A device connected through one load answers through the next: the same handle and code.
TEST_F(Unload, ALaterLoadFindsTheSameInstanceWithItsState) {
    void* first = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(first, nullptr) << dlerror();
    auto connect = find<decltype(&SKF_ConnectDev)>(first, "SKF_ConnectDev");
    auto info = find<decltype(&SKF_GetDevInfo)>(first, "SKF_GetDevInfo");
    ASSERT_NE(connect, nullptr);
    ASSERT_NE(info, nullptr);
    DEVHANDLE device = nullptr;
    ASSERT_EQ(connect(const_cast<LPSTR>(kReader), &device), SAR_OK);
    EXPECT_EQ(dlclose(first), 0);

    void* second = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(second, nullptr) << dlerror();
    EXPECT_EQ(second, first);
    auto info_again = find<decltype(&SKF_GetDevInfo)>(second, "SKF_GetDevInfo");
    EXPECT_EQ(info_again, info);
    DEVINFO got{};
    EXPECT_EQ(info_again(device, &got), SAR_OK);
    EXPECT_STREQ(got.Label, "Velka Device");
    EXPECT_EQ(find<decltype(&SKF_DisConnectDev)>(second, "SKF_DisConnectDev")(device), SAR_OK);
    EXPECT_EQ(dlclose(second), 0);
}

}  // namespace
