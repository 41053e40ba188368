// Loading and unloading the library as a host that unloads plug-ins does. The library is resident: a
// dlclose leaves it mapped with its state, a later dlopen finds the same instance, and load cycles
// hold no more descriptors, threads and kernel objects than the first loads.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "clientapi/api/tests/dlopen/dlopen_fixture.h"
#include "testing/held/ProcessHeld.h"

using namespace dlopen_test;

namespace {

template <typename F>
F Find(void* library, const char* name)
{
    return reinterpret_cast<F>(dlsym(library, name));
}

// The transports a request can take: one connection per request, the pooled transport (Finalize
// closes its pools) and the older socket pool, which keeps its socket for the process.
struct Transport {
    const char* name;
    bool pooled;
    const char* extraKeys;
    int keptConnections;
};

const Transport kTransports[] = {
    {"OneShot", false, "", 0},
    {"Pooled", true, "", 0},
    {"SocketPool", false, "IsUsedSocketPool=1\r\n", 1},
};

class Unload : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.Start());
        WriteSystemConfig(ServerConfig(server_, GetParam().pooled) + GetParam().extraKeys);
    }

    // dlopen, Init, one request, Finalize, dlclose; the library stays mapped.
    void Cycle()
    {
        void* library = dlopen(QIVO_API_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto init = Find<decltype(&::InitServerConnectEx)>(library, "InitServerConnectEx");
        auto random = Find<decltype(&::GenerateRandomGEx)>(library, "GenerateRandomGEx");
        auto finalize = Find<decltype(&::FinalizeServerConnectEx)>(library, "FinalizeServerConnectEx");
        ClientHandle handle = nullptr;
        EXPECT_EQ(init(&handle, server_.Address().c_str(), server_.Port()), 0);
        char out[64];
        int outLen = sizeof(out);
        EXPECT_EQ(random(handle, "16", 2, out, &outLen), 0);
        EXPECT_EQ(finalize(&handle), 0);
        EXPECT_EQ(dlclose(library), 0);
        void* still = dlopen(QIVO_API_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(still, nullptr) << "unmapped by dlclose";
        if (still)
            dlclose(still);
    }

    fakeserver::FakeSignServer server_;
};

TEST_P(Unload, LoadCyclesStayFlat)
{
    // The first loads open what the process keeps once (the system's random source, the socket pool's
    // kept-alive socket). The server holds only the kept connections, and the threads of the others
    // have ended, before each reading.
    const int kept = GetParam().keptConnections;
    EXPECT_TRUE(testheld::StaysFlat(100, [this] { Cycle(); },
                                    [this, kept] { return server_.OpenConnections() == kept && server_.Settled(); }));
}

INSTANTIATE_TEST_SUITE_P(Transports, Unload, ::testing::ValuesIn(kTransports),
                         [](const ::testing::TestParamInfo<Transport>& info) { return info.param.name; });

// A handle made through one load is live through the next: the same instance answers for it.
TEST(UnloadKeepsState, ALaterLoadFindsTheSameInstanceWithItsHandles)
{
    WriteSystemConfig("");
    void* first = dlopen(QIVO_API_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(first, nullptr) << dlerror();
    ClientHandle handle = nullptr;
    ASSERT_EQ(Find<decltype(&::InitServerConnectEx)>(first, "InitServerConnectEx")(&handle, nullptr, 0), 0);
    EXPECT_EQ(dlclose(first), 0);

    void* second = dlopen(QIVO_API_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(second, nullptr) << dlerror();
    EXPECT_EQ(second, first);
    int megabytes = 0;
    EXPECT_EQ(Find<decltype(&::GetBlockSize)>(second, "GetBlockSize")(handle, &megabytes), 0);
    EXPECT_EQ(Find<decltype(&::FinalizeServerConnectEx)>(second, "FinalizeServerConnectEx")(&handle), 0);
    EXPECT_EQ(dlclose(second), 0);
}

// A host's exit handler registered before the load, run after the library's static objects are gone:
// it finalises a handle, then every call with it answers -1 (not live); with the parameter it unloads
// the library afterwards. The sanitizers watch the exit in a fresh process.
struct LateHost {
    void* library = nullptr;
    ClientHandle handle = nullptr;
    bool unload = false;
};

LateHost* g_late = nullptr;

void ExpectCode(const char* call, int got, int wanted)
{
    if (got == wanted)
        return;
    fprintf(stderr, "%s answered %d, not %d\n", call, got, wanted);
    _exit(2);
}

void LateCalls()
{
    auto random = Find<decltype(&::GenerateRandomGEx)>(g_late->library, "GenerateRandomGEx");
    auto finalize = Find<decltype(&::FinalizeServerConnectEx)>(g_late->library, "FinalizeServerConnectEx");
    ClientHandle handle = g_late->handle;
    ExpectCode("FinalizeServerConnectEx", finalize(&handle), 0);
    char out[64];
    int outLen = sizeof(out);
    ExpectCode("GenerateRandomGEx after finalising", random(g_late->handle, "16", 2, out, &outLen), -1);
    handle = g_late->handle;
    ExpectCode("FinalizeServerConnectEx again", finalize(&handle), -1);
    fprintf(stderr, "late calls answered\n");
    if (g_late->unload)
        dlclose(g_late->library);
}

void RunHost(bool unload)
{
    g_late = new LateHost;
    g_late->unload = unload;
    if (atexit(LateCalls) != 0)
        _exit(3);
    g_late->library = dlopen(QIVO_API_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!g_late->library)
        _exit(4);
    auto init = Find<decltype(&::InitServerConnectEx)>(g_late->library, "InitServerConnectEx");
    ExpectCode("InitServerConnectEx", init(&g_late->handle, nullptr, 0), 0);
    exit(0);
}

class ExitHandler : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(ExitHandler, FinalisesAndAnswersNotLiveAfterwards)
{
    WriteSystemConfig("");
    EXPECT_EXIT(RunHost(GetParam()), ::testing::ExitedWithCode(0), "late calls answered");
}

INSTANTIATE_TEST_SUITE_P(Unload, ExitHandler, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "ThenUnloads" : "StaysLoaded"; });

}  // namespace
