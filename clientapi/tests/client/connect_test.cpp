// Connection set-up of the client object against three fake servers on 127.0.0.1-3: the registry pools
// of the configured server and its load-balancing list, and reading without connecting.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clientapi/tests/client/client_fixture.h"
#include "clientapi/tests/transport/transport_fixture.h"
#include "clientapi/transport/HPTCPPullAgent.h"
#include "clientapi/transport/QivoClientConnectionPoolNew.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "testing/servers/FakeSignServer.h"

using namespace client_test;
using namespace fakeserver;

namespace {

// The registry of server pools is one object for the whole process, so each test has to start and
// end with it empty. The servers bind to three loopback addresses because the tests look pools up
// by host.
class ClientConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This setting is static and outlasts the test, so TearDown sets it again.
        QivoClientConnectionPoolNew::SetProbeTiming(10, 500);
        for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
            FakeSignServer::Options options;
            options.address = address;
            servers_.push_back(std::make_unique<FakeSignServer>(options));
            ASSERT_TRUE(servers_.back()->Start());
        }
        QivoServerIPPool::GetInstance()->CloseAllServers();
    }
    void TearDown() override
    {
        // Pools are closed while the servers still run; servers_ is destroyed later, with the
        // fixture.
        QivoServerIPPool::GetInstance()->CloseAllServers();
        QivoClientConnectionPoolNew::SetProbeTiming(1000, 900);
    }

    // The port is that of servers_[0] whatever firstHost is, so a test that really connects has to
    // pass 127.0.0.1.
    std::string WriteConfig(const std::string& name, const std::string& firstHost)
    {
        const std::string folder = root_.Folder(name);
        WriteBytes(folder + "/ServerInfo.ini",
                   "[ServerInfo]\r\nhost=" + firstHost + "\r\nport=" + servers_[0]->PortText() +
                       "\r\nIsUsedNewTCP=1\r\ntimeout=5\r\n[LoadBalancing]\r\nnum=2\r\nhost1=127.0.0.2\r\nport1=" +
                       servers_[1]->PortText() + "\r\nhost2=127.0.0.3\r\nport2=" + servers_[2]->PortText() + "\r\n");
        return folder;
    }

    TempRoot root_;
    std::vector<std::unique_ptr<FakeSignServer>> servers_;
};

TEST_F(ClientConnect, ConfiguredServerAndListBecomeThreeProbedPools)
{
    CQivoClientProc proc;
    ASSERT_EQ(proc.SetConfigFilePath(WriteConfig("three", "127.0.0.1").c_str()), 0);
    QivoServerIPPool* registry = QivoServerIPPool::GetInstance();
    EXPECT_EQ(proc.m_pServerIPPool, registry);
    // One configured server plus the two of the list.
    EXPECT_EQ(registry->GetServerCount(), 3);
    for (const char* host : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
        EXPECT_NE(registry->FindPool(host), nullptr) << host;
    // Probes arrive in the background after SetConfigFilePath has returned, so the test waits for
    // them instead of reading the count once.
    for (auto& server : servers_)
        EXPECT_TRUE(transport_test::Eventually([&] { return server->ProbeCount() > 0; })) << server->Address();
    ASSERT_NE(proc.m_pPullAgent, nullptr);
    EXPECT_EQ(proc.m_pPullAgent->m_iTimeOut, 5);

    // Another SetServerInfo rebuilds the registry; Finalize closes it for the whole process.
    EXPECT_EQ(proc.SetServerInfo("127.0.0.1", servers_[0]->Port()), 0);
    // Still 3 and not 6: the old pools are replaced, not added to.
    EXPECT_EQ(registry->GetServerCount(), 3);
    EXPECT_EQ(proc.FinalizeServerConnect(), 0);
    EXPECT_EQ(registry->GetServerCount(), 0);
}

TEST_F(ClientConnect, WithoutTheConnectFlagTheFileIsOnlyRead)
{
    CQivoClientProc proc;
    // Has to come before SetConfigFilePath, which would otherwise connect as part of reading the
    // file.
    EXPECT_EQ(proc.SetConfigConnectServer(0), 0);
    ASSERT_EQ(proc.SetConfigFilePath(WriteConfig("read-only", "127.0.0.3").c_str()), 0);
    EXPECT_EQ(proc.m_strServerIP, "127.0.0.3");
    EXPECT_EQ(proc.m_vLoadBalancing.size(), 2u);
    EXPECT_EQ(QivoServerIPPool::GetInstance()->GetServerCount(), 0);
}

TEST_F(ClientConnect, TurningThePooledTransportOnRegistersTheConfiguredServers)
{
    CQivoClientProc proc;
    proc.SetConfigConnectServer(0);
    ASSERT_EQ(proc.SetConfigFilePath(WriteConfig("newtcp", "127.0.0.1").c_str()), 0);
    // The file has IsUsedNewTCP=1, so the flag and the pool pointer are reset by hand to begin
    // from the switched-off state.
    proc.m_bIsUsedNewTCP = false;
    proc.m_pServerIPPool = nullptr;
    EXPECT_EQ(proc.Qivo_SetNewTCPInfo(1), 0);
    int flag = 0;
    proc.Qivo_GetNewTCPInfo(&flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(proc.m_pServerIPPool, QivoServerIPPool::GetInstance());
    // All three servers are registered although the connect flag is 0; that flag holds back the
    // connecting done while the file is read, not this call.
    EXPECT_EQ(QivoServerIPPool::GetInstance()->GetServerCount(), 3);
    EXPECT_EQ(proc.Qivo_SetNewTCPInfo(0), 0);
    EXPECT_EQ(QivoServerIPPool::GetInstance()->GetServerCount(), 3);   // turning it off closes nothing
}

}  // namespace
