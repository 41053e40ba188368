// Eight threads run service-client calls on one handle with HighConcurrency on while a second handle
// keeps setting up and closing the process's server pools: every call ends with a code.
// Meant for the ThreadSanitizer build as well (ClientStress.*).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "clientapi/tests/client/client_fixture.h"
#include "clientapi/transport/QivoClientConnectionPoolNew.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/service/QivoAdvanceSignClient.h"
#include "testing/servers/FakeSignServer.h"

using namespace client_test;
using namespace fakeserver;

namespace {

// Drives one shared handle from eight threads while another thread keeps building and closing the
// server pools that all handles of the process use. A call may fail when its pool is closed under
// it, so the test asks for no number of successes; it asks that the calls all return and that a
// successful one brings back its own data. Afterwards the pools are set up again and one more call
// must succeed on the same handle.
TEST(ClientStress, CallsOnOneHandleWhileAnotherResetsThePools)
{
    TempRoot root;
    // The timing is set for the whole class and not for one handle, so it is set to other values
    // again at the end, for tests that run later in the same process.
    QivoClientConnectionPoolNew::SetProbeTiming(10, 500);
    FakeSignServer server;
    ASSERT_TRUE(server.Start());

    TestClientProc busy;
    busy.m_strServerIP = server.Address();
    busy.m_strServerPort = server.PortText();
    busy.m_iTimeOut = 5;
    busy.m_iRetryTimes = 1;
    busy.m_iGFlag = 1;
    busy.m_iHighConcurrency = 1;
    // The null address and port 0 make the handle use the address and port assigned to its fields
    // above.
    ASSERT_EQ(busy.SetServerInfo(nullptr, 0), 0);   // the registry with the fake server
    ASSERT_NE(busy.m_pServerIPPool, nullptr);

    const int kThreads = 8;
    const int kCalls = 25;
    std::atomic<bool> stop{false};
    std::atomic<int> succeeded{0};
    std::atomic<int> failed{0};
    std::atomic<int> badOutput{0};

    // A new handle in each round sets the pools up and closes them again; it shares nothing with
    // the busy handle but the state of the process.
    std::thread resetter([&] {
        while (!stop.load()) {
            CQivoClientProc other;
            other.InitServerConnect(server.Address().c_str(), server.Port());
            other.SetServerInfo(server.Address().c_str(), server.Port());
            other.FinalizeServerConnect();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference and stays alive until the joins below.
        workers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // The text is different for every call, so a reply delivered to the wrong thread
                // shows up as a mismatch.
                const std::string data = "thread " + std::to_string(t) + " call " + std::to_string(i);
                std::string got;
                const int code = busy.RunWithRecord(
                    "CQivoClientProc::AttachSignGEx", [](ConfigInfo&) {},
                    [&](ConfigInfo& record) {
                        // Client, buffer and length belong to this one call; the busy handle is
                        // what the threads really share.
                        QivoAdvanceSignClient client;
                        std::vector<BYTE> out(128);
                        int len = static_cast<int>(out.size());
                        const int rc = client.AttachSignGEx("c", "SM3", reinterpret_cast<const BYTE*>(data.data()),
                                                            static_cast<int>(data.size()), out.data(), &len, &record);
                        if (rc == 0)
                            got.assign(reinterpret_cast<char*>(out.data()), static_cast<size_t>(len));
                        return rc;
                    });
                if (code == 0) {
                    ++succeeded;
                    if (got != data)
                        ++badOutput;
                } else {
                    ++failed;
                }
            }
        });
    }
    // The workers are joined before the stop flag is set, so the pools keep being reset for as
    // long as calls are running.
    for (std::thread& worker : workers)
        worker.join();
    stop = true;
    resetter.join();

    // Each of the 8 * 25 = 200 calls must be counted once, as a success or as a failure.
    EXPECT_EQ(succeeded + failed, kThreads * kCalls);
    EXPECT_EQ(badOutput.load(), 0);

    // Once the pools are set up again the handle serves as before.
    ASSERT_EQ(busy.SetServerInfo(nullptr, 0), 0);
    const std::string data = "after the storm";
    std::vector<BYTE> out(64);
    int len = static_cast<int>(out.size());
    EXPECT_EQ(busy.RunWithRecord("CQivoClientProc::AttachSignGEx", [](ConfigInfo&) {},
                                 [&](ConfigInfo& record) {
                                     QivoAdvanceSignClient client;
                                     return client.AttachSignGEx("c", "SM3",
                                                                 reinterpret_cast<const BYTE*>(data.data()),
                                                                 static_cast<int>(data.size()), out.data(), &len,
                                                                 &record);
                                 }),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(len)), data);
    QivoServerIPPool::GetInstance()->CloseAllServers();
    QivoClientConnectionPoolNew::SetProbeTiming(1000, 900);
}

}  // namespace
