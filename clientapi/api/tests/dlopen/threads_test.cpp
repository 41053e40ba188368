// Two threads, each on its own handles, loop Init / one pooled request / Finalize as the signing COM
// server does per remote call; a Finalize closes the process's pools under the other thread's request.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "clientapi/api/tests/dlopen/dlopen_fixture.h"
#include "clientapi/transport/TransportCodes.h"

using namespace dlopen_test;

namespace {

class TwoThreads : public LoadedLibrary {};

TEST_F(TwoThreads, EveryCallEndsWithACode)
{
    WriteSystemConfig(ServerConfig(server_, true));
    const int kRounds = 15;
    std::atomic<int> finished{0};
    std::atomic<int> succeeded{0};
    std::vector<std::vector<int>> codes(2);
    std::vector<std::vector<int>> requestCodes(2);
    auto loop = [&](int index) {
        auto init = QIVO_DL(InitServerConnectEx);
        auto random = QIVO_DL(GenerateRandomGEx);
        auto finalize = QIVO_DL(FinalizeServerConnectEx);
        for (int round = 0; round < kRounds; ++round) {
            ClientHandle handle = nullptr;
            const int initCode = init(&handle, server_.Address().c_str(), server_.Port());
            codes[index].push_back(initCode);
            if (initCode != 0)
                continue;
            char out[64];
            int outLen = sizeof(out);
            const int code = random(handle, "16", 2, out, &outLen);
            requestCodes[index].push_back(code);
            if (code == 0)
                ++succeeded;
            codes[index].push_back(finalize(&handle));
            if (handle != nullptr)
                codes[index].push_back(-100);   // the variable must be cleared
        }
        ++finished;
    };
    std::thread a(loop, 0), b(loop, 1);
    a.join();
    b.join();
    EXPECT_EQ(finished.load(), 2);
    for (const std::vector<int>& list : codes)
        for (int code : list)
            EXPECT_NE(code, -100);
    // A request whose pool the other thread closed meanwhile fails with "no pooled connection"; any
    // other code is a fault. About half go through, so none going through is one too.
    for (const std::vector<int>& list : requestCodes)
        for (int code : list)
            EXPECT_TRUE(code == 0 || code == QIVO_ERR_POOL_EMPTY) << code;
    EXPECT_GT(succeeded.load(), 0);
}

}  // namespace
