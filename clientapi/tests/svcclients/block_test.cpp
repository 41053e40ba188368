// Block-wise file transfer against the fake signing server: block plan, markers, one token and one
// connection per transfer, framed and plain result files, detached verification, the seal client.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "clientapi/records/QivoResultCodes.h"
#include "clientapi/tests/svcclients/svc_fixture.h"
#include "clientapi/transport/QivoClientConnectionPoolNew.h"
#include "clientapi/transport/QivoServerIPPool.h"
#include "clientapi/transport/service/QivoAdvanceSignClient.h"
#include "clientapi/transport/service/QivoSealClient.h"
#include "clientapi/transport/service/ServiceReply.h"

using namespace fakeserver;
using namespace svc_test;

namespace {

// Gives each test its own fake server and temporary directory, and shares the process-wide server
// registry between tests. Because the registry outlives a test, it is emptied before and after
// each one. Tests build a record with Record(), run one client call, then compare the recorded
// requests and the written file with the expected block plan.
class BlockTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        QivoClientConnectionPoolNew::SetProbeTiming(10, 500);
        ASSERT_TRUE(server_.Start());
        registry_ = QivoServerIPPool::GetInstance();
        registry_->SetPoolParams(2, 1, 10, 5, 3, 5, 0);
        // The registry may still hold servers from an earlier test, so they go before this test's
        // port is registered. The fake server must already be running, since its port is passed on
        // the next line.
        registry_->CloseAllServers();
        ASSERT_EQ(registry_->ResetServer("127.0.0.1", server_.Port(), 10, 5, 3, 5, 0, 1), 0);
    }
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so the registry closes its servers while
        // the fake server still exists. The probe timing is set through a static call and would
        // otherwise carry over to later tests.
        registry_->CloseAllServers();
        QivoClientConnectionPoolNew::SetProbeTiming(1000, 900);
    }
    // The registry pointer is set even for an unpooled record; only m_bIsUsedNewTCP tells the two
    // kinds apart.
    ConfigInfo Record(int blockSize, bool pooled = true)
    {
        ConfigInfo record = RecordFor(server_);
        record.m_iBlockSize = blockSize;
        record.m_bIsUsedNewTCP = pooled;
        record.m_pServerIPPool = registry_;
        return record;
    }
    std::string Path(const std::string& name) const { return dir_.Path() + "/" + name; }
    // Returns one marker per recorded request, in recorded order. A test that makes several
    // transfers must call ClearRequests() between them, or the markers of the earlier ones are
    // counted too.
    std::vector<std::string> Markers() const
    {
        std::vector<std::string> markers;
        for (const RecordedRequest& r : server_.Requests())
            markers.push_back(r.Header("messagebodytype"));
        return markers;
    }

    FakeSignServer server_;
    transport_test::TempDir dir_;
    // Borrowed from GetInstance(); the fixture never deletes it.
    QivoServerIPPool* registry_ = nullptr;
};

TEST_F(BlockTransfer, TenThousandBytesGoInThreeBlocksOnOneConnectionWithOneToken)
{
    // With 4096-byte blocks, 10000 bytes split into 4096 + 4096 + 1808, hence three requests.
    const std::string content = Pattern(10000);
    WriteFile(Path("in.bin"), content);
    ConfigInfo record = Record(4096);
    QivoAdvanceSignClient client;
    ASSERT_EQ(client.generalSignFromFile("cert", 0, 0, Path("in.bin").c_str(), 54, nullptr, nullptr, &record,
                                         Path("out.bin").c_str(), nullptr, nullptr),
              0);
    const std::vector<RecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(Markers(), (std::vector<std::string>{"first", "middle", "last"}));
    // Sets drop duplicates, so a size of 1 after the loop means that all three requests carried
    // the same value.
    std::set<std::string> tokens;
    std::set<int> connections;
    for (const RecordedRequest& r : requests) {
        tokens.insert(r.Header("token"));
        connections.insert(r.connectionId);
        // Every block states the length of the whole transfer, not its own.
        EXPECT_EQ(r.Header("totallength"), "10000");
    }
    EXPECT_EQ(tokens.size(), 1u);
    // The length check rules out an empty token shared by all the requests, which the set size
    // alone would accept.
    EXPECT_EQ(tokens.begin()->size(), 6u);
    EXPECT_EQ(connections.size(), 1u);
    // The echo server returns each block: the framed file is header, then prefix and result per block.
    const std::string expected = "*000409600000003" + Digits8(4096) + content.substr(0, 4096) + Digits8(4096) +
                                 content.substr(4096, 4096) + Digits8(1808) + content.substr(8192);
    // The 16-character header is '*', the block size in seven digits (0004096) and the block count
    // in eight (00000003). The last prefix holds the real length 1808, so a short final block is
    // not padded.
    EXPECT_EQ(ReadFile(Path("out.bin")), expected);
    EXPECT_EQ(record.m_lErrCode, 0);
}

// Checks where chunking starts. 5000 bytes with 4096-byte blocks give 4096 + 904, so "first" and
// "last" with no "middle". A transfer that fits in one request is marked "first", never "last",
// and its result is written without a header or prefix.
TEST_F(BlockTransfer, BlockPlanCases)
{
    struct Case {
        size_t size;
        int blockSize;
        std::vector<std::string> markers;
        bool framed;
    } cases[] = {
        {5000, 4096, {"first", "last"}, true},
        {4096, 4096, {"first"}, false},   // exactly one block: not chunked
        {5000, 0, {"first"}, false},      // block size 0: the whole file at once
    };
    for (const Case& c : cases) {
        // The same server serves all the cases, so the requests of the previous case must go
        // before the markers are compared.
        server_.ClearRequests();
        const std::string content = Pattern(c.size);
        WriteFile(Path("in.bin"), content);
        ConfigInfo record = Record(c.blockSize, false);
        QivoAdvanceSignClient client;
        ASSERT_EQ(client.generalSignFromFile("cert", 0, 0, Path("in.bin").c_str(), 54, nullptr, nullptr, &record,
                                             Path("out.bin").c_str(), nullptr, nullptr),
                  0);
        EXPECT_EQ(Markers(), c.markers) << c.size << "/" << c.blockSize;
        const std::string out = ReadFile(Path("out.bin"));
        // The leading '*' is what tells a framed result file from a plain one.
        EXPECT_EQ(out.compare(0, 1, "*") == 0, c.framed) << c.size << "/" << c.blockSize;
        // An unframed result is the bare answer, and the echoing server makes that equal to the
        // input.
        if (!c.framed) {
            EXPECT_EQ(out, content);
        }
    }
}

// A prefix counts the bytes before encoding, not the characters that follow it. Without line
// breaks, 4096 bytes become 5464 Base64 characters, yet the prefix stays 4096. A reader of the
// file must work out the encoded length before it can step to the next block.
TEST_F(BlockTransfer, Base64FramedFileKeepsRawLengthsInThePrefixes)
{
    const std::string content = Pattern(5000);
    WriteFile(Path("in.bin"), content);
    ConfigInfo record = Record(4096, false);
    // Whatever the field name suggests, it is what turns the written block results into Base64
    // text here.
    record.m_iIsCertBase64 = 1;
    QivoAdvanceSignClient client;
    ASSERT_EQ(client.generalSignFromFile("cert", 0, 0, Path("in.bin").c_str(), 54, nullptr, nullptr, &record,
                                         Path("out.bin").c_str(), nullptr, nullptr),
              0);
    auto b64 = [](const std::string& s) {
        return ServiceReply::Base64Text(reinterpret_cast<const BYTE*>(s.data()), static_cast<int>(s.size()));
    };
    // Each block is encoded by itself. Since 4096 is not a multiple of 3, the first block ends in
    // padding, and encoding the whole file in one go would give different text.
    EXPECT_EQ(ReadFile(Path("out.bin")), "*000409600000002" + Digits8(4096) + b64(content.substr(0, 4096)) +
                                              Digits8(904) + b64(content.substr(4096)));
}

// An empty file gives 3007, a missing file or an empty path 3003, and a file without write
// permission 3005.
TEST_F(BlockTransfer, BadInputFilesFailBeforeAnyRequest)
{
    WriteFile(Path("empty.bin"), "");
    WriteFile(Path("ro.bin"), "read only");
    chmod(Path("ro.bin").c_str(), 0444);
    struct Case {
        std::string path;
        int code;
    } cases[] = {{Path("empty.bin"), 3007}, {Path("missing.bin"), 3003}, {"", 3003}};
    for (const Case& c : cases) {
        ConfigInfo record = Record(4096, false);
        QivoAdvanceSignClient client;
        EXPECT_EQ(client.generalSignFromFile("cert", 0, 0, c.path.c_str(), 54, nullptr, nullptr, &record,
                                             Path("out.bin").c_str(), nullptr, nullptr),
                  c.code)
            << c.path;
    }
    // Root ignores the permission bits, so mode 0444 would not stop the open and the case would
    // fail for the wrong reason.
    if (geteuid() != 0) {
        ConfigInfo record = Record(4096, false);
        QivoAdvanceSignClient client;
        EXPECT_EQ(client.generalSignFromFile("cert", 0, 0, Path("ro.bin").c_str(), 54, nullptr, nullptr, &record,
                                             Path("out.bin").c_str(), nullptr, nullptr),
                  3005);
    }
    // One count covers all the cases above, as the server's list is never cleared in this test.
    EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(BlockTransfer, FailingMiddleBlockStopsTheTransferAndKeepsWrittenBlocks)
{
    const std::string content = Pattern(10000);
    WriteFile(Path("in.bin"), content);
    ScriptedReply fail;
    // The server sends the error code as text, and the client reads it as hexadecimal: "9001"
    // becomes 0x9001, which is 36865 in decimal, and not the number 9001.
    fail.headers = {{"errorcode", "9001"}, {"errormsg", ""}};
    ConfigInfo record = Record(4096, false);
    QivoAdvanceSignClient client;
    // The first block gets a successful answer; every later request fails.
    server_.Script("detachsign", fail);
    ScriptedReply first;
    first.headers = {{"errorcode", "0"}, {"errormsg", ""}};
    first.body = content.substr(0, 4096);
    // The fault applies to one request only and sends a complete successful reply as raw bytes.
    // The second request then falls through to the scripted failure.
    Fault once;
    once.kind = FaultKind::Raw;
    once.raw = FakeSignServer::Render(first);
    server_.SetFault(once, 1);
    const int code = client.generalSignFromFile("cert", 0, 0, Path("in.bin").c_str(), 54, nullptr, nullptr, &record,
                                                Path("out.bin").c_str(), nullptr, nullptr);
    EXPECT_EQ(code, 0x9001);
    EXPECT_EQ(record.m_lErrCode, 0x9001);
    // The third block is never sent once the second has failed.
    EXPECT_EQ(server_.RequestCount(), 2u);
    // The header already announces three blocks although only one follows. The file is not removed
    // on failure, so a caller must go by the return code and not by the presence of the file or
    // its header.
    EXPECT_EQ(ReadFile(Path("out.bin")), "*000409600000003" + Digits8(4096) + content.substr(0, 4096));
}

TEST_F(BlockTransfer, InputShrinkingWhileTheFirstBlockIsAtTheServerIsTheReadError)
{
    const std::string in = Path("in.bin");
    const std::string signature(100, 'S');
    using Transfer = std::function<int(ConfigInfo&)>;
    struct Case {
        const char* name;
        // The same short read is reported differently by direction: the signing calls return
        // QIVO_ERR_FILE_EMPTY and the verifying calls QIVO_ERR_MEMORY. Neither name describes what
        // really happened to the file.
        int code;
        // The lambdas capture the local paths and the signature by reference, so they may only run
        // while this test body is active.
        Transfer run;
    } cases[] = {
        {"generalSignFromFile", QIVO_ERR_FILE_EMPTY,
         [&](ConfigInfo& r) {
             return QivoAdvanceSignClient().generalSignFromFile("cert", 0, 0, in.c_str(), 54, nullptr, nullptr, &r,
                                                                Path("out.bin").c_str(), nullptr, nullptr);
         }},
        {"detached generalVerifySignFromFile", QIVO_ERR_MEMORY,
         [&](ConfigInfo& r) {
             return QivoAdvanceSignClient().generalVerifySignFromFile(
                 "cert", nullptr, 54, reinterpret_cast<const BYTE*>(signature.data()), 100, in.c_str(), 0, 0, &r, -1,
                 nullptr, nullptr);
         }},
        {"attached generalVerifySignFromFile", QIVO_ERR_MEMORY,
         [&](ConfigInfo& r) {
             return QivoAdvanceSignClient().generalVerifySignFromFile("cert", in.c_str(), 2, nullptr, 0,
                                                                      Path("plain.bin").c_str(), 0, 0, &r, -1, nullptr,
                                                                      nullptr);
         }},
        {"QivoSealClient::SignFromFile", QIVO_ERR_FILE_EMPTY,
         [&](ConfigInfo& r) {
             return QivoSealClient().SignFromFile("cert", 0, 0, in.c_str(), 2, nullptr, nullptr, &r, "contents",
                                                  Path("signed.bin").c_str(), 0, nullptr);
         }},
        {"QivoSealClient::VerifyDocument", QIVO_ERR_MEMORY,
         [&](ConfigInfo& r) {
             return QivoSealClient().VerifyDocument(0, in.c_str(), 51, 0, 0, Path("checked.bin").c_str(), 0, 0, &r, -1,
                                                    nullptr, nullptr);
         }},
    };
    server_.Script("", ScriptedReply{200, "OK", {{"errorcode", "0"}, {"errormsg", ""}}, "", true, ""});
    // The next read finds nothing, or ends inside the block.
    const long long keeps[] = {4096, 6000};
    for (const Case& c : cases) {
        for (const long long keep : keeps) {
            SCOPED_TRACE(std::string(c.name) + " keeping " + std::to_string(keep));
            // The previous round truncated the file, so it has to be written in full again.
            WriteFile(in, Pattern(10000));
            // The responder holds a copy of this pointer, so the flag stays alive for as long as
            // the server keeps the responder, even after this round has ended.
            auto shrunk = std::make_shared<std::atomic<bool>>(false);
            server_.SetResponder([=](const RecordedRequest&, ScriptedReply*) {
                // exchange() returns the old value, so only the first request of a round cuts the
                // file. By then the client has read its first block but not the second.
                if (!shrunk->exchange(true)) {
                    EXPECT_EQ(0, truncate(in.c_str(), keep));
                }
                return false;
            });
            server_.ClearRequests();
            ConfigInfo record = Record(4096);
            EXPECT_EQ(c.code, c.run(record));
            // The single request is the first block; the short read ends the transfer before a
            // second one goes out.
            EXPECT_EQ(1u, server_.RequestCount());
        }
    }
}

// The signature and the content form one stream of 10100 bytes that is cut into blocks as a whole.
// The first block takes 100 signature bytes and 3996 content bytes, the second runs to content
// offset 8092, and the last holds the remaining 1908.
TEST_F(BlockTransfer, DetachedVerificationSendsSignatureAndDataInTheFirstBlock)
{
    const std::string content = Pattern(10000);
    WriteFile(Path("content.bin"), content);
    const std::string signature(100, 'S');
    server_.Script("detachverifysign", ScriptedReply{200, "OK", {{"errorcode", "0"}, {"errormsg", ""}}, "", true, ""});
    ConfigInfo record = Record(4096);
    QivoAdvanceSignClient client;
    ASSERT_EQ(client.generalVerifySignFromFile("cert", nullptr, 54, reinterpret_cast<const BYTE*>(signature.data()),
                                               100, Path("content.bin").c_str(), 0, 0, &record, -1, nullptr, nullptr),
              0);
    const std::vector<RecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, signature + content.substr(0, 3996));
    EXPECT_EQ(requests[1].body, content.substr(3996, 4096));
    EXPECT_EQ(requests[2].body, content.substr(8092));
    EXPECT_EQ(Markers(), (std::vector<std::string>{"first", "middle", "last"}));
    // The total counts the signature as well: 100 + 10000.
    EXPECT_EQ(requests[0].Header("totallength"), "10100");
}

TEST_F(BlockTransfer, AttachedVerificationWritesThePlainResultFile)
{
    const std::string content = Pattern(9000);
    WriteFile(Path("signed.bin"), content);
    ConfigInfo record = Record(4096);
    QivoAdvanceSignClient client;
    ASSERT_EQ(client.generalVerifySignFromFile("cert", Path("signed.bin").c_str(), 2, nullptr, 0,
                                               Path("plain.bin").c_str(), 0, 0, &record, -1, nullptr, nullptr),
              0);
    EXPECT_EQ(server_.RequestCount(), 3u);
    // Unlike signing, verification joins the block results without header or prefixes, so the
    // echoed blocks of 4096, 4096 and 808 bytes give back the input exactly.
    EXPECT_EQ(ReadFile(Path("plain.bin")), content);
    EXPECT_EQ(client.generalVerifySignFromFile("cert", Path("signed.bin").c_str(), 999, nullptr, 0,
                                               Path("plain.bin").c_str(), 0, 0, &record, -1, nullptr, nullptr),
              QIVO_ERR_PARAM);
}

// Both codes report the lengths of the two texts, but only 106 fills the caller's buffers. After
// 108 a caller must not take a length of 10 as proof that the buffer holds the text.
TEST_F(BlockTransfer, SealClientProcessesADocumentAndHandsOutPlainAndTempFileName)
{
    ScriptedReply reply;
    reply.headers = {{"errorcode", "0"}, {"errormsg", ""}, {"PLAIN", "plain-text"}, {"TEMPFILENAME", "tmp123.pdf"}};
    server_.Script("sealPlainForS", reply);
    server_.Script("sealPlain", reply);
    WriteFile(Path("doc.pdf"), Pattern(300));
    struct Case {
        int code;
        bool copied;
    } cases[] = {{106, true}, {108, false}};
    for (const Case& c : cases) {
        ConfigInfo record = Record(0, false);
        QivoSealClient client;
        // The zero fill ends the strings built below, since the copied text is 10 bytes long in a
        // buffer of 32.
        std::vector<BYTE> plain(32, 0), temp(32, 0);
        // The lengths go in as the capacity of 32 and come back as 10, so they are set anew for
        // each case.
        int plainLen = 32, tempLen = 32;
        ASSERT_EQ(client.ProcessDocument("cert", 0, 0, Path("doc.pdf").c_str(), c.code, nullptr, nullptr, &record,
                                         nullptr, "seal-1", nullptr, "10", "20", nullptr, plain.data(), &plainLen,
                                         temp.data(), &tempLen),
                  0)
            << c.code;
        EXPECT_EQ(plainLen, 10);
        EXPECT_EQ(tempLen, 10);
        // Comparing with the flag also makes the 108 case fail if the text does turn up in the
        // buffer.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.data())) == "plain-text", c.copied);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(temp.data())) == "tmp123.pdf", c.copied);
        EXPECT_EQ(record.m_strLeft, "10");
        EXPECT_EQ(record.m_strTop, "20");
    }
}

TEST_F(BlockTransfer, SealClientSignsAndVerifiesFilesInBlocks)
{
    const std::string content = Pattern(10000);
    WriteFile(Path("doc.bin"), content);
    ConfigInfo record = Record(4096);
    QivoSealClient client;
    ASSERT_EQ(client.SignFromFile("cert", 0, 0, Path("doc.bin").c_str(), 2, nullptr, nullptr, &record, "contents",
                                  Path("signed.bin").c_str(), 0, nullptr),
              0);
    EXPECT_EQ(Markers(), (std::vector<std::string>{"first", "middle", "last"}));
    EXPECT_EQ(ReadFile(Path("signed.bin")), "*000409600000003" + Digits8(4096) + content.substr(0, 4096) +
                                                Digits8(4096) + content.substr(4096, 4096) + Digits8(1808) +
                                                content.substr(8192));
    // The call leaves no file state in the caller's record. The path passed in was a temporary
    // that is gone by now, so a pointer kept in m_pszFileName would dangle.
    EXPECT_EQ(record.m_llFileSize, 0);
    EXPECT_EQ(record.m_pszFileName, nullptr);

    // Without this the indexes below would point at the signing requests.
    server_.ClearRequests();
    ConfigInfo verify = Record(4096);
    ASSERT_EQ(client.VerifyDocument(0, Path("doc.bin").c_str(), 51, 0, 0, Path("checked.bin").c_str(), 0, 0, &verify,
                                    -1, nullptr, nullptr),
              0);
    const std::vector<RecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Header("token"), requests[2].Header("token"));
    EXPECT_EQ(requests[0].connectionId, requests[2].connectionId);
    EXPECT_EQ(ReadFile(Path("checked.bin")), content);
    // The value 2, accepted by SignFromFile above, is refused here, so the two calls do not share
    // one set of values.
    EXPECT_EQ(client.VerifyDocument(0, Path("doc.bin").c_str(), 2, 0, 0, nullptr, 0, 0, &verify, -1, nullptr, nullptr),
              QIVO_ERR_PARAM);
}

}  // namespace
