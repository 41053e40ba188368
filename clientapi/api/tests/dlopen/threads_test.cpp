// Two threads, each on its own handles, loop Init / one pooled request / Finalize as the signing COM
// server does per remote call; a Finalize closes the process's pools under the other thread's request.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "clientapi/api/tests/dlopen/dlopen_fixture.h"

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
            codes[index].push_back(code);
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
    // Requests that met a closing pool may fail; most go through.
    EXPECT_GT(succeeded.load(), kRounds / 2);
}

}  // namespace
