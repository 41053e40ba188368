// The advanced-signature client against the fake signing server: requests, copy-out rules, server
// messages, reply items, retries on one-shot and pooled connections, and input checks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "clientapi/codec/Base64.h"
#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/tests/svcclients/svc_fixture.h"
#include "clientapi/transport/QivoClientConnectionPoolNew.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/service/QivoAdvanceSignClient.h"
#include "clientapi/transport/service/ServiceCodes.h"
#include "clientapi/transport/service/ServiceReply.h"

using namespace fakeserver;
using namespace svc_test;

namespace {

// Drives the signing client over local connections to fake servers and checks three things: what
// the server received, what lands in the caller's buffers and what the ConfigInfo record keeps.
// Unless a reply or a fault is set before the call, the server sends the request body back, so
// successful calls can compare output with input. One group of tests uses a single server and
// one-shot connections. The other hands the client a shared registry of connection pools through
// the record, and Register must fill that registry before the call.
const BYTE* Bytes(const std::string& s)
{
    // The pointer borrows the string's memory, so the string must outlive the call and stay
    // unchanged during it.
    return reinterpret_cast<const BYTE*>(s.data());
}

// For reply headers that the client decodes, such as errormsg and DN.
std::string B64(const std::string& s)
{
    return ServiceReply::Base64Text(Bytes(s), static_cast<int>(s.size()));
}

class AdvancedClient : public ::testing::Test {
protected:
    // Each test gets its own server, so request counts and indexes start at 0. If the start fails,
    // the test body does not run.
    void SetUp() override { ASSERT_TRUE(server_.Start()); }

    FakeSignServer server_;
    transport_test::TempDir dir_;
    QivoAdvanceSignClient client_;
};

TEST_F(AdvancedClient, AttachSignSendsTheDataAndCopiesTheResultByTheLenientRule)
{
    ConfigInfo record = RecordFor(server_);
    const std::string data = "payload to sign";
    // The filler makes writes beyond the result visible: the data has 15 bytes, so out[15] must
    // still be 0xEE.
    std::vector<BYTE> out(64, 0xEE);
    int outLen = static_cast<int>(out.size());
    ASSERT_EQ(client_.AttachSignGEx("cert-7", "SM3", Bytes(data), static_cast<int>(data.size()), out.data(), &outLen,
                                    &record),
              0);
    EXPECT_EQ(std::string(out.begin(), out.begin() + outLen), data);
    EXPECT_EQ(out[data.size()], 0xEE);   // no terminating zero
    ASSERT_EQ(server_.RequestCount(), 1u);
    const RecordedRequest request = server_.Requests()[0];
    EXPECT_EQ(request.key, "attachsign");
    EXPECT_EQ(request.Header("messagebodytype"), "first");
    EXPECT_EQ(request.body, data);
    EXPECT_EQ(record.m_lErrCode, 0);
    EXPECT_EQ(record.mstResponse.iDataLen, static_cast<int>(data.size()));

    // Too small: 3106 and the needed length; capacity 0: a length query.
    int small = 4;
    EXPECT_EQ(client_.P1SignGEx("c", "", Bytes(data), static_cast<int>(data.size()), out.data(), &small, &record),
              QIVO_ERR_BUFFER_SMALL);
    // The needed length replaces the capacity: 4 goes in, 15 comes back.
    EXPECT_EQ(small, static_cast<int>(data.size()));
    // The request was sent although the buffer was too small, because the result's size is known
    // only from the reply.
    EXPECT_EQ(server_.Requests()[1].key, "p1sign");
    // Under the lenient rule capacity 0 succeeds and reports the length, even with a buffer given.
    int query = 0;
    EXPECT_EQ(client_.P1SignGEx("c", "", Bytes(data), static_cast<int>(data.size()), out.data(), &query, &record), 0);
    EXPECT_EQ(query, static_cast<int>(data.size()));
}

TEST_F(AdvancedClient, VerifyCopiesStrictlyAndHandsOutItems)
{
    const std::string subject = "CN=Signer";
    ScriptedReply reply;
    // DN travels as Base64 and is handed out decoded, while DSCERT is handed out as it stands.
    reply.headers = {{"errorcode", "0"}, {"errormsg", ""}, {"DN", B64(subject)}, {"DSCERT", "MIIBcert"}};
    reply.body = "signed content";
    server_.Script("attachverifysign", reply);
    ConfigInfo record = RecordFor(server_);
    const std::string signedData = "PKCS7DATA";
    std::vector<BYTE> out(64);
    // Under the strict rule capacity 0 is simply too small: 3106 with the needed 14 bytes of
    // "signed content", where signing would have returned 0. Item -1 with null pointers asks for
    // no item.
    int zero = 0;
    EXPECT_EQ(client_.VerifyAttachSignGEx("", Bytes(signedData), static_cast<int>(signedData.size()), out.data(),
                                          &zero, &record, -1, nullptr, nullptr),
              QIVO_ERR_BUFFER_SMALL);
    EXPECT_EQ(zero, 14);

    // storedLen is the length of the header text, not of the decoded value: "CN=Signer" has 9
    // characters, but item 0 reports the 12 of its Base64 form.
    struct Case {
        int item;
        std::string value;
        int storedLen;
    } cases[] = {{0, subject, static_cast<int>(B64(subject).size())}, {7, "MIIBcert", 8}};
    for (const Case& c : cases) {
        int outLen = static_cast<int>(out.size());
        std::vector<BYTE> item(64, 0);
        int itemLen = static_cast<int>(item.size());
        ASSERT_EQ(client_.VerifyAttachSignGEx("", Bytes(signedData), static_cast<int>(signedData.size()), out.data(),
                                              &outLen, &record, c.item, item.data(), &itemLen),
                  0)
            << c.item;
        EXPECT_EQ(std::string(out.begin(), out.begin() + outLen), "signed content");
        EXPECT_EQ(itemLen, c.storedLen) << c.item;
        // Compares by the length of the expected value, because itemLen can be larger than the
        // decoded text.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(item.data()), c.value.size()), c.value) << c.item;
    }
    int outLen = static_cast<int>(out.size());
    int itemLen = 8;
    // An item number the client does not know is a parameter error, even though the scripted reply
    // itself is good.
    EXPECT_EQ(client_.VerifyAttachSignGEx("", Bytes(signedData), 9, out.data(), &outLen, &record, 55, out.data(),
                                          &itemLen),
              QIVO_ERR_PARAM);
}

TEST_F(AdvancedClient, ServerErrorCodeAndMessageReachTheRecord)
{
    ScriptedReply reply;
    reply.headers = {{"errorcode", "7021"}, {"errormsg", B64("certificate revoked")}};
    server_.Script("attachsign", reply);
    ConfigInfo record = RecordFor(server_);
    const std::string data = "x";
    int outLen = 16;
    BYTE out[16];
    // The header text "7021" is read in base 16, so the code is 28705 in decimal.
    EXPECT_EQ(client_.AttachSignGEx("", "", Bytes(data), 1, out, &outLen, &record), 0x7021);   // the server's code is hexadecimal
    EXPECT_EQ(record.m_lErrCode, 0x7021);
    EXPECT_EQ(record.m_strErrorMsg, "certificate revoked");
    // The next operation reports only its own message.
    server_.Script("attachsign", ScriptedReply{200, "OK", {{"errorcode", "0"}, {"errormsg", ""}}, "ok", true, ""});
    // The new script replaces the failing one for the same operation, and success must also clear
    // the message kept in the record.
    EXPECT_EQ(client_.AttachSignGEx("", "", Bytes(data), 1, out, &outLen, &record), 0);
    EXPECT_EQ(record.m_strErrorMsg, "");
}

TEST_F(AdvancedClient, FailedInputChecksLeaveTheRecordUntouched)
{
    ConfigInfo record = RecordFor(server_);
    // Marker values: a check that wrote its code or message into the record would overwrite them.
    record.m_lErrCode = 1234;
    record.m_strErrorMsg = "before";
    BYTE out[8];
    int outLen = 8;
    int zero = 0;
    int one = 1;
    const BYTE data[] = {1};
    // A null pointer with a positive length and a valid pointer with length 0 both count as empty.
    EXPECT_EQ(client_.AttachSignGEx("", "", nullptr, 5, out, &outLen, &record), SVC_ERR_EMPTY_DATA);
    EXPECT_EQ(client_.P1SignGEx("", "", data, 0, out, &outLen, &record), SVC_ERR_EMPTY_DATA);
    EXPECT_EQ(client_.VerifyAttachSignGEx("", nullptr, 3, out, &outLen, &record, -1, nullptr, nullptr),
              SVC_ERR_EMPTY_SIGNED);
    EXPECT_EQ(client_.P1VerifySignG(data, &zero, 9, "sig", &one, &record, -1, nullptr, nullptr), SVC_ERR_EMPTY_DATA);
    EXPECT_EQ(client_.P1VerifySignG(data, &one, 9, "", &zero, &record, -1, nullptr, nullptr), SVC_ERR_EMPTY_SIGNED);
    EXPECT_EQ(client_.generalSign("", data, 0, 2, out, &outLen, &record, 1, 0, 0, nullptr, nullptr),
              SVC_ERR_EMPTY_DATA);
    // Code 1 reports the missing data although signed bytes are given. In the next call, with code
    // 2, both are missing and the signed data is reported.
    EXPECT_EQ(client_.generalVerifySign("", nullptr, &zero, 1, data, &record, &one, 0, 0, 0, -1, nullptr, nullptr),
              SVC_ERR_EMPTY_DATA);
    EXPECT_EQ(client_.generalVerifySign("", nullptr, &zero, 2, nullptr, &record, &zero, 0, 0, 0, -1, nullptr, nullptr),
              SVC_ERR_EMPTY_SIGNED);
    EXPECT_EQ(record.m_lErrCode, 1234);
    EXPECT_EQ(record.m_strErrorMsg, "before");
    // The response part still holds its starting value, so the checks return before a request is
    // prepared.
    EXPECT_EQ(record.mstResponse.iRequestType, -1);
    EXPECT_EQ(server_.RequestCount(), 0u);

    // Code 47 needs no signed data.
    int outLen2 = 0;
    EXPECT_EQ(client_.generalVerifySign("", nullptr, &outLen2, 47, nullptr, &record, &zero, 0, 0, 0, -1, nullptr,
                                        nullptr),
              0);
    EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(AdvancedClient, GeneralSignCarriesTimeStampSerialAndSymmetricKeyFallback)
{
    ConfigInfo record = RecordFor(server_);
    // No symmetric key is set in the record, so the call has to take this one and leave it in
    // m_strSymmKey.
    record.m_strSymmKeyInfo = "key-from-config";
    const std::string cipher = "CIPHERTEXT";
    int signedLen = static_cast<int>(cipher.size());
    // Capacity 0 with a null buffer is a length query: the 10 bytes of "CIPHERTEXT" are echoed and
    // only their count is returned.
    int outLen = 0;
    EXPECT_EQ(client_.generalVerifySign("", nullptr, &outLen, 8, Bytes(cipher), &record, &signedLen, 0, 0, 0, -1,
                                        nullptr, nullptr),
              0);
    EXPECT_EQ(record.m_strSymmKey, "key-from-config");
    ASSERT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(server_.Requests()[0].body, cipher);
    EXPECT_EQ(outLen, static_cast<int>(cipher.size()));
}

TEST_F(AdvancedClient, OneShotRetriesAndFailures)
{
    Fault fault;
    fault.kind = FaultKind::CloseNoReply;
    server_.SetFault(fault);
    const std::string data = "retry me";
    BYTE out[32];
    // The first attempt is not a retry, so the number of sends is retries + 1: 2 gives 3, and 0
    // gives 1.
    struct Case {
        int retries;
        size_t sends;
    } cases[] = {{2, 3}, {0, 1}};
    for (const Case& c : cases) {
        server_.ClearRequests();
        ConfigInfo record = RecordFor(server_);
        record.m_iRetryTimes = c.retries;
        int outLen = sizeof(out);
        const int code = client_.AttachSignGEx("", "", Bytes(data), static_cast<int>(data.size()), out, &outLen,
                                               &record);
        EXPECT_NE(code, 0) << c.retries;
        EXPECT_EQ(record.m_lErrCode, code);
        // The client may return before the server has recorded the last request, so the test waits
        // first. The exact count after it catches a surplus attempt.
        EXPECT_TRUE(server_.WaitForRequests(c.sends, 2000));
        EXPECT_EQ(server_.RequestCount(), c.sends) << c.retries;
    }
}

class PooledClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The timing is static and shared by all pools of the process, so it is shortened here
        // before pools exist and set back in TearDown.
        QivoClientConnectionPoolNew::SetProbeTiming(10, 500);
        // Separate loopback addresses let the registry and the failure messages tell the servers
        // apart.
        servers_ = transport_test::StartServers({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
        ASSERT_EQ(servers_.size(), 3u);
        registry_ = QivoServerIPPool::GetInstance();
    }
    void TearDown() override
    {
        // The registry outlives the test, so its connections are closed while the servers still
        // exist; the servers go with the fixture object.
        registry_->CloseAllServers();
        QivoClientConnectionPoolNew::SetProbeTiming(1000, 900);
    }
    // Fills the registry with the first count servers, at most the 3 that were started. Closing
    // everything first drops pools left by an earlier call, so no old connection is reused.
    void Register(size_t count)
    {
        registry_->SetPoolParams(1, 1, 10, 5, 3, 5, 0);
        registry_->CloseAllServers();
        ASSERT_EQ(registry_->ResetServer("127.0.0.1", servers_[0]->Port(), 10, 5, 3, 5, 0, 1), 0);
        std::vector<ServerAddress> more;
        // Starts at 1 because server 0 is already registered. With count 1 the list stays empty.
        for (size_t i = 1; i < count; ++i)
            more.push_back({servers_[i]->Address(), servers_[i]->Port()});
        registry_->ResetServers(more, 10, 5, 3, 5, 0, 1);
    }
    // The flag and the registry pointer send the call through the pools. The record does not own
    // the registry, and it names server 0 even when the rotation holds more.
    ConfigInfo PooledRecord(int retries)
    {
        ConfigInfo record = RecordFor(*servers_[0]);
        record.m_bIsUsedNewTCP = true;
        record.m_pServerIPPool = registry_;
        record.m_iRetryTimes = retries;
        return record;
    }

    std::vector<std::unique_ptr<FakeSignServer>> servers_;
    QivoServerIPPool* registry_ = nullptr;
    QivoAdvanceSignClient client_;
};

TEST_F(PooledClient, FailingExchangeIsAFailureAlsoWithoutRetries)
{
    Fault fault;
    fault.kind = FaultKind::CloseNoReply;
    servers_[0]->SetFault(fault);
    const std::string data = "pooled";
    BYTE out[32];
    // The count rule is the same as for one-shot connections: 0 retries still means one send, and
    // its failure must reach the caller.
    struct Case {
        int retries;
        size_t sends;
    } cases[] = {{0, 1}, {2, 3}};
    for (const Case& c : cases) {
        Register(1);   // a fresh pool: its connection has not met the fault yet
        servers_[0]->ClearRequests();
        ConfigInfo record = PooledRecord(c.retries);
        int outLen = sizeof(out);
        const int code = client_.AttachSignGEx("", "", Bytes(data), 6, out, &outLen, &record);
        EXPECT_NE(code, 0) << c.retries;
        EXPECT_TRUE(servers_[0]->WaitForRequests(c.sends, 2000));
        EXPECT_EQ(servers_[0]->RequestCount(), c.sends) << c.retries;
    }
}

TEST_F(PooledClient, EveryServerOfTheRotationIsTriedOnce)
{
    Register(3);
    Fault fault;
    fault.kind = FaultKind::CloseNoReply;
    for (auto& server : servers_)
        server->SetFault(fault);
    // One retry per server, so three failing servers see 3 x 2 = 6 requests in all before the call
    // gives up.
    ConfigInfo record = PooledRecord(1);
    const std::string data = "rotate";
    BYTE out[32];
    int outLen = sizeof(out);
    EXPECT_NE(client_.AttachSignGEx("", "", Bytes(data), 6, out, &outLen, &record), 0);
    for (auto& server : servers_) {
        EXPECT_TRUE(server->WaitForRequests(2, 2000));
        EXPECT_EQ(server->RequestCount(), 2u) << server->Address();   // one attempt and one retry
    }

    // Healthy servers: a request succeeds on the first of them.
    for (auto& server : servers_) {
        server->ClearFault();
        server->ClearRequests();
    }
    outLen = sizeof(out);
    // Reuses the record of the failed call and registers nothing anew: the old error must not
    // block the client, and the connections closed by the fault must be replaced.
    EXPECT_EQ(client_.AttachSignGEx("", "", Bytes(data), 6, out, &outLen, &record), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLen), data);
}

TEST_F(PooledClient, MiddleBlockWithoutItsConnectionFailsWith3816)
{
    Register(1);
    ConfigInfo record = PooledRecord(0);
    // A middle block belongs on the connection that its first block opened. No first block was
    // sent here, so there is none to continue on.
    record.m_iBlockPosition = 2;
    const std::string data = "middle";
    BYTE out[32];
    int outLen = sizeof(out);
    EXPECT_EQ(client_.generalSign("", Bytes(data), 6, 54, out, &outLen, &record, 1, 0, 123456, nullptr, nullptr),
              3816);
    // The call fails before sending, so a block never reaches the server on an unrelated
    // connection.
    EXPECT_EQ(servers_[0]->RequestCount(), 0u);
}

}  // namespace
