// With https on, the certificate requests, the trust-list and key requests and the pooled twins reach
// a TLS fake signing server.
#include <string>

#include "clientapi/tests/engines/engines_fixture.h"
#include "clientapi/transport/CQivoSocket.h"
#include "clientapi/transport/QivoSocketPool.h"
#include "clientapi/transport/QivoTlsSettings.h"

using namespace engine_test;
using namespace fakeserver;
namespace sr = fakeserver::svcreplies;

namespace {

// Checks from the fake server's own record that the client's requests arrive over TLS. SetUp
// writes a certificate file, sets it as the trust setting and starts the server with TLS; a test
// then scripts replies, calls the client and asks AllTls. The trust setting and the socket pool
// are shared state that outlives a test, so TearDown resets the one and the pool test closes its
// sockets at its end.
class EngineTls : public EngineTest {
protected:
    void SetUp() override
    {
        const std::string ca = root_.Path() + "/ca.pem";
        ASSERT_TRUE(FakeSignServer::WriteCertificate(ca));
        QivoTlsSettings::Set(ca, true);
        StartServer(true);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with the
        // https switch off.
        ASSERT_TRUE(proc_->m_bIsHttps);
    }
    void TearDown() override { QivoTlsSettings::Set("", true); }

    bool AllTls()
    {
        const auto requests = server_->Requests();
        for (const RecordedRequest& r : requests)
            if (!r.tls)
                return false;
        // An empty record counts as failure; otherwise a test whose requests never arrived would
        // pass.
        return !requests.empty();
    }
};

TEST_F(EngineTls, CertificateRequestsUseTls)
{
    proc_->m_iGFlag = 1;
    server_->Script("deletecert", sr::Biz("deleted"));
    EXPECT_EQ(proc_->Qivo_DeleteCert("user-1", "SM2"), 0);
    server_->Script("applycertp10", sr::Biz("", "0", "", {{"P10INFOBASE64", sr::Base64("DER")}}));
    EXPECT_EQ(proc_->Qivo_applayCertP10GEx("csr", "RSA", 2048, nullptr, nullptr), 0);
    EXPECT_EQ(server_->RequestCount(), 2u);
    EXPECT_TRUE(AllTls());
}

TEST_F(EngineTls, TrustListAndKeyRequestsUseTls)
{
    server_->Script("WSdelCTL", sr::Svc("WSdelCTL", ""));
    EXPECT_EQ(proc_->P7BCertDelete("roots"), 0);
    server_->Script("WSpriKeyDecrypt", sr::PlainText(sr::Base64("abc")));
    EXPECT_EQ(proc_->PriKeyDecrypt("CIPHER", 0, 0), 0);
    EXPECT_EQ(server_->RequestCount(), 2u);
    EXPECT_TRUE(AllTls());
}

TEST_F(EngineTls, PooledTwinsUseTlsOnTheLentSocket)
{
    proc_->m_iGFlag = 1;
    server_->Script("detachsign", sr::Biz("part"));
    CQivoSocket lent(true);
    for (int position = 1; position <= 3; ++position) {
        proc_->m_iBlockPosition = position;
        EXPECT_EQ(proc_->SignRequestPooled("", "abc", 3, 1, nullptr, nullptr, 1, 0, &lent, nullptr, 0), 0);
    }
    // Three calls, positions 1 to 3, must count as one transfer, so the grouped log has one entry.
    EXPECT_EQ(sr::ChunkLog(server_->Requests()).size(), 1u);
    EXPECT_TRUE(AllTls());
}

TEST_F(EngineTls, PooledTwinsUseTlsOnTheSocketPoolsOwnSockets)
{
    proc_->m_iGFlag = 1;
    server_->Script("detachsign", sr::Biz("part"));
    // The lent socket is null below, so the calls take their sockets from this single shared pool.
    QivoSocketPool* pool = QivoSocketPool::GetInstance();
    proc_->m_bIsUsedSocketPool = true;
    proc_->m_pSocketPool = pool;
    pool->SetParams(2, 1, 10, 5, 3, 5, 0);
    // Set up without TLS: the object's https switch makes the pool drop those sockets for TLS ones.
    pool->ResetServer(server_->Address().c_str(), server_->Port(), 10, 5, 3, 5, false);
    auto transfer = [&]() {
        for (int position = 1; position <= 3; ++position) {
            proc_->m_iBlockPosition = position;
            EXPECT_EQ(proc_->SignRequestPooled("", "abc", 3, 1, nullptr, nullptr, 1, 0, nullptr, nullptr, 0), 0);
        }
    };
    transfer();
    EXPECT_TRUE(pool->IsTls());
    const auto log = sr::ChunkLog(server_->Requests());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.begin()->second.size(), 3u);
    EXPECT_TRUE(AllTls());

    // Reset with TLS, as the object's configuration does: a new request goes over TLS at once.
    pool->ResetServer("", 0, 10, 5, 3, 5);
    pool->ResetServer(server_->Address().c_str(), server_->Port(), 10, 5, 3, 5, true);
    // Without this the count below would be 6, and requests of the first transfer would take part
    // in the TLS check.
    server_->ClearRequests();
    transfer();
    EXPECT_EQ(server_->RequestCount(), 3u);
    EXPECT_TRUE(AllTls());
    pool->closeAllSocks();
}

}  // namespace
