// The library loaded, called once and unloaded in cycles, as a host that unloads plug-ins does:
// each load gives back the descriptors, threads and kernel objects it took.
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

class Unload : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded before the test";
        token.load_profile_text(kProfile);
        pcsc->AddReader(kReader);
        pcsc->InsertCard(kReader, [this](const std::vector<BYTE>& apdu) { return token.transmit(apdu); });
    }
    void TearDown() override { pcsc->RemoveReader(kReader); }

    // dlopen, SKF_EnumDev, dlclose; the library is gone afterwards.
    void cycle() {
        void* library = dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto enum_dev = reinterpret_cast<decltype(&SKF_EnumDev)>(dlsym(library, "SKF_EnumDev"));
        ASSERT_NE(enum_dev, nullptr);
        char names[1024] = {};
        ULONG size = sizeof(names);
        EXPECT_EQ(enum_dev(TRUE, names, &size), SAR_OK);
        EXPECT_STREQ(names, kReader);
        EXPECT_EQ(dlclose(library), 0);
        EXPECT_EQ(dlopen(VELKA_BRIO_PCSC_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still mapped after dlclose";
    }

    std::shared_ptr<platform::FakePcsc> pcsc = std::make_shared<platform::FakePcsc>();
    platform::ScopedPcscApi scope{pcsc};
    sim_token::SimToken token;
};

TEST_F(Unload, EachLoadGivesBackItsDescriptorsThreadsAndKernelObjects) {
    EXPECT_TRUE(testheld::StaysFlat(100, [this] { cycle(); }));
}

}  // namespace
