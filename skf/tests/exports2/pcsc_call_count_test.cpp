// The PC/SC calls one export makes on a connected token, counted by the fake PC/SC service: the
// token path is its APDUs and nothing else.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "skf/frame/skf_types.h"
#include "skf/tests/device/device_test_kit.h"

namespace {

using Call = platform::FakePcsc::Call;
using Counts = std::map<Call, int>;

// The container already holds an SM2 signature key, so the signing test needs no key generation.
const char* kProfile = R"(
label = Velka Sim
serial = VB0000000003
firmware = 2.5
buffer_size = 1056
oem_text = duvudeva

[application APP1]
admin_pin = 12345678
user_pin = 123456

[container signer]
sign = sm2
)";

const char* call_name(Call call) {
    // Indexed by the value of Call, so the order here must follow the enumerators. A changed order
    // would not fail a test, it would only name the wrong call in a failure message.
    static const char* const names[] = {"SCardEstablishContext", "SCardReleaseContext", "SCardListReaders",
                                        "SCardConnect",          "SCardReconnect",      "SCardDisconnect",
                                        "SCardBeginTransaction", "SCardEndTransaction", "SCardStatus",
                                        "SCardTransmit",         "SCardGetStatusChange", "SCardCancel"};
    return names[static_cast<int>(call)];
}

// Takes the counters of the fake service before and after a piece of code and compares the
// difference with an exact expectation.
class PcscCallCount : public devtest::DeviceLayerTest {
protected:
    // Connecting, logging in, opening the container and loading the session key all happen here,
    // so their PC/SC calls fall outside the measured part of each test.
    void SetUp() override {
        DeviceLayerTest::SetUp();
        plug(devtest::kReaderA, token);
        char names[256] = {};
        ULONG size = sizeof(names);
        ASSERT_EQ(SKF_EnumDev(TRUE, names, &size), SAR_OK);
        // SKF_EnumDev fills a list of zero-terminated names; passing the buffer itself picks the
        // first one.
        ASSERT_EQ(SKF_ConnectDev(names, &dev), SAR_OK);
        ASSERT_EQ(SKF_OpenApplication(dev, const_cast<char*>("APP1"), &app), SAR_OK);
        ULONG retries = 0;
        ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("123456"), &retries), SAR_OK);
        ASSERT_EQ(SKF_OpenContainer(app, const_cast<char*>("signer"), &container), SAR_OK);
        BYTE key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        ASSERT_EQ(SKF_SetSymmKey(dev, key, SGD_SM4_ECB, &session_key), SAR_OK);
    }
    // Closes from the innermost handle outwards, the device last and the base class after it. The
    // null checks cover a SetUp that stopped half way.
    void TearDown() override {
        if (session_key) SKF_CloseHandle(session_key);
        if (container) SKF_CloseContainer(container);
        if (app) SKF_CloseApplication(app);
        if (dev) SKF_DisConnectDev(dev);
        DeviceLayerTest::TearDown();
    }

    Counts snapshot() const {
        Counts counts;
        // Every kind gets an entry, even with a count of 0, so the at() in calls_of finds each
        // key.
        for (int i = 0; i < static_cast<int>(Call::kCount); ++i) counts[Call(i)] = pcsc->Calls(Call(i));
        return counts;
    }
    // The calls `run` made, by kind, with the kinds it did not make left out.
    template <typename Fn>
    Counts calls_of(Fn run) {
        const Counts before = snapshot();
        run();
        Counts made;
        // The counters keep running, so only the difference counts: 5 before and 6 after is one
        // call.
        for (const auto& [call, after] : snapshot())
            if (after != before.at(call)) made[call] = after - before.at(call);
        return made;
    }
    void expect_calls(const Counts& made, const Counts& expected, const char* what) {
        // Goes through all kinds and not just the expected ones, so an additional call, such as a
        // transaction or a status query, fails as well.
        for (int i = 0; i < static_cast<int>(Call::kCount); ++i) {
            const Call call = Call(i);
            EXPECT_EQ(made.count(call) ? made.at(call) : 0, expected.count(call) ? expected.at(call) : 0)
                << what << ": " << call_name(call);
        }
    }

    sim_token::SimToken token{sim_token::Profile::parse(kProfile)};
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER container = nullptr;
    HANDLE session_key = nullptr;
};

TEST_F(PcscCallCount, GenRandomIsOneTransmit) {
    BYTE random[16];
    // ASSERT inside the lambda leaves only the lambda; the comparison of the counts below still
    // runs.
    const Counts made = calls_of([&] { ASSERT_EQ(SKF_GenRandom(dev, random, sizeof(random)), SAR_OK); });
    expect_calls(made, {{Call::Transmit, 1}}, "SKF_GenRandom of 16 bytes");
}

// One EncryptUpdate for the kilobyte and one EncryptFinal.
TEST_F(PcscCallCount, EncryptOfOneKibIsTwoTransmits) {
    BLOCKCIPHERPARAM param{};
    // The initialisation stays outside the measured part. The zeroed parameter means no IV and no
    // padding.
    ASSERT_EQ(SKF_EncryptInit(session_key, param), SAR_OK);
    std::vector<BYTE> plain(1024, 0x5A), out(1024 + 16);
    ULONG length = static_cast<ULONG>(out.size());
    const Counts made = calls_of([&] {
        ASSERT_EQ(SKF_Encrypt(session_key, plain.data(), 1024, out.data(), &length), SAR_OK);
    });
    // 1024 bytes are 64 whole blocks, so without padding the output is as long as the input and
    // the 16 spare bytes stay unused.
    EXPECT_EQ(length, 1024u);
    expect_calls(made, {{Call::Transmit, 2}}, "SKF_Encrypt of 1 KiB");
}

TEST_F(PcscCallCount, EccSignDataIsOneTransmit) {
    BYTE digest[32];
    for (int i = 0; i < 32; ++i) digest[i] = static_cast<BYTE>(i * 7);
    ECCSIGNATUREBLOB signature{};
    const Counts made = calls_of([&] { ASSERT_EQ(SKF_ECCSignData(container, digest, 32, &signature), SAR_OK); });
    expect_calls(made, {{Call::Transmit, 1}}, "SKF_ECCSignData");
}

}  // namespace
