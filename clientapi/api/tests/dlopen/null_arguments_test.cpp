// Every handle-first export on a live handle with null pointers and zero numbers: an int code within
// the request time-out, and the G flag its list gives; the G flag seen through behaviour as well.
#include <string>

#include "clientapi/api/tests/dlopen/dlopen_fixture.h"

using namespace dlopen_test;

namespace {

class NullArguments : public LoadedLibrary {
protected:
    // The export called with nulls and zeros on a handle whose G flag is set to before; the G flag
    // afterwards.
    int Run(const ListedExport& e, ClientHandle handle, int before, int* code, double* seconds)
    {
        SetGFlag(handle, before);
        Arguments args(Arguments::NullsAndZeros);
        const auto start = std::chrono::steady_clock::now();
        *code = TypedCalls().at(e.name)(Symbol(e.name), handle, args);
        *seconds = SecondsSince(start);
        return GFlagOf(handle);
    }
};

TEST_F(NullArguments, EveryExportAnswersACodeAndWritesItsGFlag)
{
    int ones = 0, zeros = 0, kept = 0;
    for (const ListedExport& e : Listed()) {
        if (!e.TakesHandle())
            continue;
        SCOPED_TRACE(e.name);
        ClientHandle handle = nullptr;
        const bool sof = e.TakesSofHandle();
        auto init = sof ? QIVO_DL(SOF_InitServerConnectEx) : QIVO_DL(InitServerConnectEx);
        ASSERT_EQ(init(&handle, server_.Address().c_str(), server_.Port()), 0);
        int code = 0;
        double seconds = 0;
        const int fromZero = Run(e, handle, 0, &code, &seconds);
        EXPECT_NE(code, -1);
        EXPECT_LT(seconds, 5.5);   // under twice the configured 3 s time-out
        const int fromOne = Run(e, handle, 1, &code, &seconds);
        EXPECT_NE(code, -1);
        EXPECT_LT(seconds, 5.5);
        auto finalize = sof ? QIVO_DL(SOF_FinalizeServerConnectEx) : QIVO_DL(FinalizeServerConnectEx);
        EXPECT_EQ(finalize(&handle), 0);
        EXPECT_EQ(handle, nullptr);
        if (sof)
            continue;   // the SOF object writes the flag by its own rule
        if (e.kind == "1") {
            EXPECT_EQ(fromZero, 1);
            EXPECT_EQ(fromOne, 1);
            ++ones;
        } else if (e.kind == "0") {
            EXPECT_EQ(fromZero, 0);
            EXPECT_EQ(fromOne, 0);
            ++zeros;
        } else {
            EXPECT_EQ(fromZero, 0);
            EXPECT_EQ(fromOne, 1);
            ++kept;
        }
    }
    EXPECT_EQ(ones, 141);
    EXPECT_EQ(zeros, 44);
    EXPECT_EQ(kept, 60);
}

// A null output pointer answers 3001, for the getters that copy without a length too.
TEST_F(NullArguments, GettersWithoutALengthRefuseANullBuffer)
{
    ClientHandle h = nullptr;
    ASSERT_EQ(QIVO_DL(InitServerConnectEx)(&h, nullptr, 0), 0);
    for (auto getter : {QIVO_DL(GetServerIPEx), QIVO_DL(GetConfigFilePath), QIVO_DL(GetServerUriEx),
                        QIVO_DL(GetSignCertAliasEx), QIVO_DL(GetEnCertAliasEx), QIVO_DL(GetSignAlgorithmEx),
                        QIVO_DL(GetEnAlgorithmEx), QIVO_DL(GetLocalDigestAlgEx), QIVO_DL(GetSymmAlgEx),
                        QIVO_DL(GetSymmModeEx), QIVO_DL(GetSymmkeyMode), QIVO_DL(GetASymmAlg),
                        QIVO_DL(Qivo_GetSignAsymmPadding)})
        EXPECT_EQ(getter(h, nullptr), 3001);
    for (auto getter : {QIVO_DL(GetServerPortEx), QIVO_DL(GetTimeOutEx), QIVO_DL(GetTsaModeEx),
                        QIVO_DL(GetEnvelopModeEx), QIVO_DL(GetSealCertModeEx), QIVO_DL(GetEnvelopEncryptModeEx),
                        QIVO_DL(GetP1VerifyModeEx), QIVO_DL(GetBlockSize), QIVO_DL(Qivo_GetNewTCPInfo)})
        EXPECT_EQ(getter(h, nullptr), 3001);
    EXPECT_EQ(QIVO_DL(GetUnePwdMac)(h, nullptr, nullptr, nullptr), 3001);
    EXPECT_EQ(QIVO_DL(FinalizeServerConnectEx)(&h), 0);
}

TEST_F(NullArguments, GFlagSeenThroughBehaviour)
{
    // A new handle (flag 0): GetCertInfoEx checks its arguments.
    ClientHandle checked = nullptr;
    ASSERT_EQ(QIVO_DL(InitServerConnectEx)(&checked, server_.Address().c_str(), server_.Port()), 0);
    int len = 8;
    EXPECT_EQ(QIVO_DL(GetCertInfoEx)(checked, nullptr, -1, nullptr, nullptr, &len), 3001);
    EXPECT_EQ(QIVO_DL(FinalizeServerConnectEx)(&checked), 0);

    // After SetConfigConnectServer(h, 0) the flag is 1, though the call only stores a flag: no checks.
    ClientHandle h = nullptr;
    ASSERT_EQ(QIVO_DL(InitServerConnectEx)(&h, server_.Address().c_str(), server_.Port()), 0);
    EXPECT_EQ(QIVO_DL(SetConfigConnectServer)(h, 0), 0);
    EXPECT_EQ(QIVO_DL(GetCertInfoEx)(h, nullptr, -1, nullptr, nullptr, &len), 0);
    // Requests of this handle are of the businesstype family...
    char random[64];
    int randomLen = sizeof(random);
    ASSERT_EQ(QIVO_DL(GenerateRandomGEx)(h, "16", 2, random, &randomLen), 0);
    ASSERT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(server_.Requests().back().Header("businesstype"), "generateRandom");

    // ...until an export of the 0 list turns it to service-identifier requests.
    randomLen = sizeof(random);
    server_.ClearRequests();
    QIVO_DL(GetRandomEx)(h, 16, random, &randomLen);
    EXPECT_EQ(GFlagOf(h), 0);
    ASSERT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(server_.Requests().back().Header("businesstype"), "");
    EXPECT_EQ(server_.Requests().back().key, "genRandom");
    // A setter leaves it so.
    EXPECT_EQ(QIVO_DL(SetTimeOutEx)(h, 3), 0);
    EXPECT_EQ(GFlagOf(h), 0);
    EXPECT_EQ(QIVO_DL(FinalizeServerConnectEx)(&h), 0);
}

}  // namespace
