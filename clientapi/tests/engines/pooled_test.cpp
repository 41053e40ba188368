// The pooled twins of the engines: the chunks of one transfer on one connection of the socket pool,
// of a lent socket or of the server registry, and the socket given up after a failed chunk.
#include <set>
#include <string>

#include "clientapi/tests/engines/engines_fixture.h"
#include "clientapi/transport/CQivoSocket.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/QivoSocketPool.h"

using namespace engine_test;
using namespace fakeserver;
namespace sr = fakeserver::svcreplies;

namespace {

// SetUp prepares a transfer of 30 bytes, which SendChunks sends as three calls of 10 bytes each;
// the tests differ in where the connection comes from.
class EnginePooled : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        proc_->m_iGFlag = 1;
        proc_->m_llFileSize = 30;
        server_->Script("detachsign", sr::Biz("part"));
    }

    // The pool is a single instance that outlives a test, while each test starts its own server.
    // ResetServer therefore points it at the current address and port, and tests using it close
    // its sockets at the end.
    void UseSocketPool(CQivoClientProc& proc)
    {
        proc.m_bIsUsedSocketPool = true;
        proc.m_pSocketPool = QivoSocketPool::GetInstance();
        proc.m_pSocketPool->SetParams(2, 1, 10, 5, 3, 5, 0);
        proc.m_pSocketPool->ResetServer(server_->Address().c_str(), server_->Port(), 10, 5, 3, 5);
    }

    // Sends three chunks of one transfer; the codes of the three calls.
    std::vector<int> SendChunks(CQivoClientProc& proc, CQivoSocket* lent)
    {
        // Codes are collected rather than asserted, so the later chunks are still tried after a
        // failed one and their codes can be compared too.
        std::vector<int> codes;
        for (int position = 1; position <= 3; ++position) {
            // With the total of 30, positions 1, 2 and 3 go out marked first, middle and last.
            proc.m_iBlockPosition = position;
            char out[32];
            int outLen = sizeof(out);
            codes.push_back(proc.SignRequestPooled("", "0123456789", 10, 1, out, &outLen, 1, 0, lent, "doc.pdf", 0));
        }
        return codes;
    }

    // The chunk markers of the recorded requests, grouped by connection.
    std::map<int, std::vector<std::string>> Log() { return sr::ChunkLog(server_->Requests()); }

    // Keeps the text before the first '|' of each log line; a line without one is kept whole.
    static std::vector<std::string> Markers(const std::vector<std::string>& lines)
    {
        std::vector<std::string> markers;
        for (const std::string& line : lines)
            markers.push_back(line.substr(0, line.find('|')));
        return markers;
    }
};

const std::vector<std::string> kFirstMiddleLast = {"first", "middle", "last"};

TEST_F(EnginePooled, SocketPoolCarriesAllChunksOnOneConnection)
{
    UseSocketPool(*proc_);
    EXPECT_EQ(SendChunks(*proc_, nullptr), std::vector<int>({0, 0, 0}));
    const auto log = Log();
    // The log has one entry per connection, so a size of 1 means that no chunk went over another
    // one.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(Markers(log.begin()->second), kFirstMiddleLast);
    // The total size goes with every chunk, and the token is the connection's socket.
    const std::string& line = log.begin()->second.front();
    EXPECT_EQ(line.substr(line.rfind('|') + 1), "30");
    QivoSocketPool::GetInstance()->closeAllSocks();
}

TEST_F(EnginePooled, ChunkAfterTheFirstChunksSocketWasDroppedGets3816)
{
    UseSocketPool(*proc_);
    Fault reset;
    reset.kind = FaultKind::Reset;
    // Only one request is reset. The server would answer the later chunks normally, so their 3816
    // comes from the client, as the request count of 1 confirms.
    server_->SetFault(reset, 1);
    const std::vector<int> codes = SendChunks(*proc_, nullptr);
    EXPECT_NE(codes[0], 0);
    EXPECT_EQ(proc_->m_hPooledSocket, -1);
    EXPECT_EQ(codes[1], 3816);
    EXPECT_EQ(codes[2], 3816);
    EXPECT_EQ(server_->RequestCount(), 1u);
    QivoSocketPool::GetInstance()->closeAllSocks();
}

TEST_F(EnginePooled, LentSocketCarriesAllChunksAndNoSocketGets3816)
{
    CQivoSocket lent(false);
    EXPECT_EQ(SendChunks(*proc_, &lent), std::vector<int>({0, 0, 0}));
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(Markers(log.begin()->second), kFirstMiddleLast);
    // The use count is back at 0 after the last chunk, so the socket is free for its owner again.
    EXPECT_EQ(lent.m_iInUse.load(), 0);

    // SendChunks left the position at 3. A first chunk is tried here with no pool, no registry and
    // no lent socket, so there is nothing to send on.
    proc_->m_iBlockPosition = 1;
    EXPECT_EQ(proc_->SignRequestPooled("", "abc", 3, 1, nullptr, nullptr, 1, 0, nullptr, nullptr, 0), 3816);
    int zero = 0;
    EXPECT_EQ(proc_->VerifyRequestPooled("", nullptr, &zero, 59, "T", 1, 0, 0, nullptr, 0, nullptr), 3816);
}

TEST_F(EnginePooled, RegistryTransferKeepsTheFirstChunksConnection)
{
    CQivoClientProc proc;
    Point(proc);
    // SetUp prepared only proc_, so the G flag has to be set again on this object.
    proc.m_iGFlag = 1;
    proc.m_bIsUsedNewTCP = true;
    // Three connections are allowed, so staying on one is a result of the transfer's own rule and
    // not of a lack of others.
    proc.m_iMaxSocks = 3;
    proc.m_iMinSocks = 3;
    proc.m_iProbe = 0;
    ASSERT_EQ(proc.SetServerInfo(server_->Address().c_str(), server_->Port()), 0);
    CQivoSocket lent(false);
    EXPECT_EQ(SendChunks(proc, &lent), std::vector<int>({0, 0, 0}));
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(Markers(log.begin()->second), kFirstMiddleLast);
    // Once the last chunk is through, the transfer no longer holds a registry connection.
    EXPECT_EQ(proc.m_hRegistrySocket, -1);
    proc.FinalizeServerConnect();
}

}  // namespace
