// The service clients on the pooled transport under concurrent refills and signing threads, and files
// whose sizes the message format cannot carry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "clientapi/tests/svcclients/svc_fixture.h"
#include "clientapi/transport/QivoClientConnectionPoolNew.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/service/QivoAdvanceSignClient.h"
#include "clientapi/transport/service/QivoSealClient.h"

using namespace fakeserver;
using namespace svc_test;

namespace {

const BYTE* Bytes(const std::string& s)
{
    return reinterpret_cast<const BYTE*>(s.data());
}

class PooledFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        QivoClientConnectionPoolNew::SetProbeTiming(10, 300);
        ASSERT_TRUE(server_.Start());
        registry_ = QivoServerIPPool::GetInstance();
        registry_->SetPoolParams(1, 1, 10, 5, 3, 5, 0);
        registry_->CloseAllServers();
        ASSERT_EQ(registry_->ResetServer("127.0.0.1", server_.Port(), 10, 5, 3, 5, 0, 1), 0);
    }
    void TearDown() override
    {
        registry_->CloseAllServers();
        QivoClientConnectionPoolNew::SetProbeTiming(1000, 900);
    }
    ConfigInfo Record(int retries = 0, int blockSize = 0)
    {
        ConfigInfo record = RecordFor(server_);
        record.m_bIsUsedNewTCP = true;
        record.m_pServerIPPool = registry_;
        record.m_iRetryTimes = retries;
        record.m_iBlockSize = blockSize;
        return record;
    }
    std::string Path(const std::string& name) const { return dir_.Path() + "/" + name; }

    FakeSignServer server_;
    transport_test::TempDir dir_;
    QivoServerIPPool* registry_ = nullptr;
};

// Retries run on new connections while refills on another thread drop the pool's connections: the
// failed connection stays with the retrying request until it is done with it.
TEST_F(PooledFaults, RetriesSurviveRefillsOnAnotherThread)
{
    Fault fault;
    fault.kind = FaultKind::CloseNoReply;
    server_.SetFault(fault);
    std::atomic<bool> done{false};
    std::thread refills([&] {
        while (!done) {
            if (QivoClientConnectionPoolNew* pool = registry_->FindPool("127.0.0.1"))
                pool->WorkerProc();
        }
    });
    QivoAdvanceSignClient client;
    const std::string data = "retry under refill";
    for (int i = 0; i < 10; ++i) {
        ConfigInfo record = Record(8);
        BYTE out[64];
        int outLen = sizeof(out);
        EXPECT_NE(client.AttachSignGEx("", "", Bytes(data), static_cast<int>(data.size()), out, &outLen, &record), 0);
    }
    done = true;
    refills.join();
    EXPECT_GT(server_.RequestCount(), 10u);
}

// With one pooled connection and another thread signing, every block of a transfer goes on the
// connection of its first block, one after the other, and every transfer succeeds.
TEST_F(PooledFaults, BlockTransferHoldsItsConnectionAgainstOtherRequests)
{
    const std::string content = Pattern(64 * 256);
    WriteFile(Path("in.bin"), content);
    std::atomic<bool> done{false};
    std::atomic<int> otherFailures{0};
    std::thread other([&] {
        QivoAdvanceSignClient client;
        const std::string data = "other";
        while (!done) {
            ConfigInfo record = Record();
            BYTE out[16];
            int outLen = sizeof(out);
            if (client.AttachSignGEx("", "", Bytes(data), 5, out, &outLen, &record) != 0)
                ++otherFailures;
        }
    });
    QivoAdvanceSignClient client;
    for (int transfer = 0; transfer < 5; ++transfer) {
        ConfigInfo record = Record(0, 256);
        EXPECT_EQ(client.generalSignFromFile("cert", 0, 0, Path("in.bin").c_str(), 54, nullptr, nullptr, &record,
                                             nullptr, nullptr, nullptr),
                  0)
            << transfer;
    }
    done = true;
    other.join();
    EXPECT_EQ(otherFailures.load(), 0);
    // The blocks of each transfer arrive as one run, first to last, with no other request between them.
    std::vector<std::string> markers;
    for (const RecordedRequest& r : server_.Requests()) {
        if (r.body != "other")
            markers.push_back(r.Header("messagebodytype"));
    }
    ASSERT_EQ(markers.size(), 5u * 64);
    const auto requests = server_.Requests();
    for (size_t i = 0; i + 1 < requests.size(); ++i) {
        const std::string marker = requests[i].Header("messagebodytype");
        if (requests[i].body != "other" && marker != "last") {
            EXPECT_NE(requests[i + 1].body, "other") << i;
        }
    }
}

// A transfer the "totallength" field cannot state is refused with 3012 before any request; files just
// below the limit are planned with 64-bit sizes.
TEST_F(PooledFaults, FilesOfTwoGibibytesAndMoreAreRefused)
{
    struct Case {
        long long size;
        int blockSize;
    } cases[] = {{4LL << 30, 0}, {(4LL << 30) + 10, 0}, {3LL << 30, 1 << 20}, {2LL << 30, 1 << 20}};
    for (const Case& c : cases) {
        const std::string path = Path("sparse.bin");
        const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.size), 0);
        close(fd);
        ConfigInfo record = Record(0, c.blockSize);
        QivoAdvanceSignClient client;
        EXPECT_EQ(client.generalSignFromFile("cert", 0, 0, path.c_str(), 54, nullptr, nullptr, &record,
                                             Path("out.bin").c_str(), nullptr, nullptr),
                  3012)
            << c.size;
        int noSource = 0;
        EXPECT_EQ(client.degenstructureVerifyFromFile("cert", path.c_str(), 2, 0, 0, nullptr, nullptr, &noSource,
                                                      &record),
                  3012)
            << c.size;
        QivoSealClient seal;
        EXPECT_EQ(seal.SignFromFile("cert", 0, 0, path.c_str(), 100, nullptr, nullptr, &record, "", nullptr, 0,
                                    nullptr),
                  3012)
            << c.size;
        unlink(path.c_str());
    }
    EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
