// The client library at process exit: the host's threads keep calling exports on a live handle while
// the main thread or another thread exits, between libraries whose destructors keep the process in
// exit.
#include <gtest/gtest.h>

#include "clientapi/tests/client/client_fixture.h"
#include "testing/exithost/ExitHostTest.h"
#include "testing/servers/FakeSignServer.h"

namespace {

struct ExitCase {
    const char* scenario;
    testexit::Exiter exiter;
};

class ClientExit : public ::testing::TestWithParam<ExitCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.Start());
        client_test::WriteBytes(root_.SystemDir() + "/ServerInfo.ini",
                                "[ServerInfo]\r\nhost=" + server_.Address() + "\r\nport=" + server_.PortText() +
                                    "\r\ntimeout=10\r\nretrytimes=0\r\n");
    }

    client_test::TempRoot root_;
    fakeserver::FakeSignServer server_;
};

// A valgrind run sees a late thread in freed memory in about half the runs: three rounds.
TEST_P(ClientExit, ExitsCleanlyWithThreadsInTheExports)
{
    for (int round = 0; round < 3; ++round)
        ASSERT_TRUE(testexit::ExitsCleanly(TESTEXIT_HOST, GetParam().scenario, GetParam().exiter))
            << "round " << round + 1;
}

using testexit::Exiter;

INSTANTIATE_TEST_SUITE_P(Threads, ClientExit,
                         ::testing::Values(ExitCase{"HandleExport", Exiter::kMainThread},
                                           ExitCase{"SignRequest", Exiter::kMainThread},
                                           ExitCase{"HandleExport", Exiter::kWorkerThread},
                                           ExitCase{"SignRequest", Exiter::kWorkerThread}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                             return std::string(info.param.scenario) +
                                    (info.param.exiter == Exiter::kMainThread ? "" : "WorkerThread");
                         });

}  // namespace
