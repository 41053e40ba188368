// The block engines and the chunked stream engines end to end over the fake signing server: per-block
// replies, large request bodies the server keeps as length and SHA-256, verify replies naming files
// (hostile names included), chunk markers on one connection, TLS with https.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clientapi/tests/engines/engines_fixture.h"
#include "clientapi/transport/QivoTlsSettings.h"
#include "files_fixture.h"
#include "testing/servers/FakeSignServer.h"
#include "testing/servers/FileReplies.h"
#include "testing/servers/SvcReplyTable.h"

using namespace files_test;
using namespace fakeserver;
namespace fr = fakeserver::filereplies;
namespace sr = fakeserver::svcreplies;

namespace {

// Drives the client's file engines against a fake signing server held by the fixture, and compares
// return codes, output files and the requests the server recorded. Start builds the server,
// installs its responder and points proc at it, so it comes before any engine call or other use of
// server. A test then writes input into the scratch folder, runs an engine and rebuilds the
// expected blocks from the same input. Bodies above keepBodyLimit are compared by length and
// SHA-256. The derived StreamOverServer repeats the chunked transfers over plain TCP and TLS.
class ServerEngineTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::unique_ptr<FakeSignServer> server;
    CQivoClientProc proc;

    // Replaces any earlier server, so recorded requests and connection counts begin anew, while
    // proc and its fields carry over from one call to the next. Tests that loop over cases
    // therefore set the proc fields they depend on again after each Start.
    void Start(bool tls, unsigned long long keepBodyLimit, const fr::Options& replies = fr::Options())
    {
        FakeSignServer::Options options;
        options.tls = tls;
        options.keepBodyLimit = keepBodyLimit;
        server = std::make_unique<FakeSignServer>(options);
        ASSERT_TRUE(server->Start());
        server->SetResponder(fr::BlockReplies(replies));
        engine_test::PointAt(proc, *server, 10);
    }

    // An echoing server for the service-identifier family, and a 2.5 MiB file to go in 1 MiB blocks.
    std::string StartEchoWithFile(const std::string& name, unsigned seed)
    {
        // The round trips need the echo: verifying or opening a block must give back the bytes
        // that were sent, so that the written file can be compared with the input.
        fr::Options replies;
        replies.echo = true;
        Start(false, 64ull << 20, replies);
        proc.m_iGFlag = 0;
        // 2621440 bytes are 2.5 times 1048576, which gives two full blocks and a last one of
        // 524288 bytes. Callers count on three blocks.
        const std::string input = Pattern(2621440, seed);
        WriteFile(dir / name, input);
        proc.SetBlockSize(1);
        return input;
    }

    // Truncates the file to keep bytes while the first request is at the server, then answers as Start.
    void ShrinkAtFirstRequest(const std::string& path, long long keep)
    {
        const FakeSignServer::Responder replies = fr::BlockReplies(fr::Options());
        // The responder is a copyable function object, so the flag sits behind a shared pointer:
        // all copies then see the same flag, and it lives as long as the responder does. The path
        // and the length are captured by value for the same reason.
        auto shrunk = std::make_shared<std::atomic<bool>>(false);
        server->SetResponder([=](const RecordedRequest& request, ScriptedReply* reply) {
            // exchange returns the former value, so just the first request cuts the file, even if
            // requests are handled on different threads. The cut comes before the reply is made,
            // so a client waiting for its first answer reads on in a file that is already short.
            if (!shrunk->exchange(true)) {
                EXPECT_EQ(0, truncate(path.c_str(), keep));
            }
            return replies(request, reply);
        });
    }

    // The DSign XML document the engine sends for one block.
    std::string Document(int code, const std::string& name, const std::string& block)
    {
        std::string xml;
        // EXPECT and not ASSERT, because gtest's fatal checks need a function returning void. The
        // XML comes from the client's own wrapper, so a comparison with it proves how blocks are
        // cut, named and sent, but not the XML format itself.
        EXPECT_EQ(0, proc.WrapFileAsDSignXml(code, name.c_str(), block.data(), static_cast<int>(block.size()), xml));
        return xml;
    }
};

TEST_F(ServerEngineTest, BlocksAreAnsweredOneByOneAndLargeBodiesKeptAsDigests)
{
    // The limit of 524288 bytes equals the size of the last block, and the XML around that block
    // lifts its body over the limit. So all three requests arrive without a kept body.
    Start(false, 512 * 1024);
    proc.m_iGFlag = 1;
    const std::string input = Pattern(2621440, 11);
    WriteFile(dir / "in.bin", input);
    proc.SetBlockSize(1);
    ASSERT_EQ(0, proc.DetachSignFromFileEx("cert", (dir / "in.bin").c_str(), nullptr, nullptr,
                                           (dir / "signed").c_str(), 0));
    const std::string framed = ReadFile(dir / "signed");
    // The frame header has 16 characters: "*", the block size in seven digits (1048576) and the
    // number of records in eight (00000003).
    EXPECT_EQ("*104857600000003", framed.substr(0, 16));
    const std::vector<std::string> records = Records(framed);
    const std::vector<RecordedRequest> requests = server->Requests();
    ASSERT_EQ(3u, records.size());
    ASSERT_EQ(3u, requests.size());
    const size_t sizes[] = {1048576, 1048576, 524288};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The document carries the base name "in.bin", not the full path given to the engine. For
        // i = 2 the slice starts at 2097152 and takes the remaining 524288 bytes.
        const std::string document = Document(1, "in.bin", input.substr(i * 1048576, sizes[i]));
        EXPECT_TRUE(requests[i].body.empty());
        EXPECT_EQ(document.size(), requests[i].bodyLength);
        EXPECT_EQ(sr::Digest("SHA256", document), requests[i].bodySha256);
        // The fake reply is derived from the SHA-256 of the request body, so this match shows that
        // record i holds the answer to block i and that the order was kept.
        EXPECT_EQ(fr::Sha256Base64(document), records[i]);
    }
}

TEST_F(ServerEngineTest, SparseFileInNineMegabyteBlocks)
{
    Start(false, 1 << 20);
    proc.m_iGFlag = 1;
    const std::string in = dir / "sparse";
    WriteFile(in, "");
    // Growing an empty file with truncate gives 40 MiB that read as zero bytes without writing
    // them, which is why the expected blocks below are strings of '\0'.
    ASSERT_EQ(0, truncate(in.c_str(), 40LL << 20));
    // 9 MiB is 9437184, which fills all seven digits of the header's size field; 10 MiB would need
    // eight. 40 MiB make four such blocks and a fifth of 4 MiB.
    proc.SetBlockSize(9);
    ASSERT_EQ(0, proc.DetachSignFromFileEx("cert", in.c_str(), nullptr, nullptr, (dir / "signed").c_str(), 0));
    const std::string framed = ReadFile(dir / "signed");
    EXPECT_EQ("*943718400000005", framed.substr(0, 16));
    const std::vector<std::string> records = Records(framed);
    const std::vector<RecordedRequest> requests = server->Requests();
    ASSERT_EQ(5u, records.size());
    ASSERT_EQ(5u, requests.size());
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_GT(requests[i].bodyLength, 1u << 20);
        // Ties each record to the digest the server took of that request. Only the first and the
        // last block are also compared with a rebuilt document, one for the full size and one for
        // the short rest.
        EXPECT_EQ(sr::Base64(requests[i].bodySha256), records[i]);
    }
    EXPECT_EQ(fr::Sha256Base64(Document(1, "sparse", std::string(9437184, '\0'))), records[0]);
    EXPECT_EQ(fr::Sha256Base64(Document(1, "sparse", std::string(4194304, '\0'))), records[4]);
}

TEST_F(ServerEngineTest, FramedFileReadsBackThroughNamedVerifyReplies)
{
    const std::string input = StartEchoWithFile("doc.bin", 12);
    ASSERT_EQ(0, proc.AttachSignFromFileEx("cert", (dir / "doc.bin").c_str(), nullptr, nullptr,
                                           (dir / "signed").c_str(), 0));
    EXPECT_EQ("*104857600000003", ReadFile(dir / "signed").substr(0, 16));
    // Forgets the three signing requests, so the count below covers the verify calls alone.
    server->ClearRequests();
    // The output argument is a folder that does not exist yet. The file name inside it comes from
    // the verify reply, here doc.bin.
    ASSERT_EQ(0, proc.VerifyAttachedSignFromFileEx((dir / "signed").c_str(), nullptr, nullptr,
                                                   (dir / "out/a").c_str(), 0));
    EXPECT_EQ(3u, server->RequestCount());
    EXPECT_EQ(Hex(input), Hex(ReadFile(dir / "out/a/doc.bin")));
    // After a verify that has already written its file, GetFileEx returns 0 and creates nothing at
    // the new path.
    ASSERT_EQ(0, proc.GetFileEx((dir / "out/b").c_str()));
    EXPECT_FALSE(Exists(dir / "out/b"));
}

TEST_F(ServerEngineTest, HostileNamesInVerifyRepliesLandAsBaseNamesInTheFolder)
{
    const std::string input = Pattern(3000, 13);
    WriteFile(dir / "doc.bin", input);
    struct Case {
        const char* name;
        int code;
        const char* lands;
    } cases[] = {{"../x", 0, "x"}, {"/etc/y", 0, "y"}, {"..", 3001, nullptr}, {"a/./", 3001, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fr::Options replies;
        replies.echo = true;
        replies.fileName = c.name;
        Start(false, 64ull << 20, replies);
        proc.m_iGFlag = 0;
        proc.SetBlockSize(0);
        // proc lives through all four cases, so what the previous verify left in this field is
        // cleared before the next one.
        proc.m_iBlockFileWritten = 0;
        ASSERT_EQ(0, proc.AttachSignFromFileEx("cert", (dir / "doc.bin").c_str(), nullptr, nullptr,
                                               (dir / "signed").c_str(), 0));
        const std::string folder = dir / "hostile";
        EXPECT_EQ(c.code, proc.VerifyAttachedSignFromFileEx((dir / "signed").c_str(), nullptr, nullptr,
                                                            folder.c_str(), 0));
        if (c.lands) {
            EXPECT_EQ(Hex(input), Hex(ReadFile(folder + "/" + c.lands)));
        }
        // The folder is dir/hostile, so dir/x is where "../x" would land if the name were joined
        // to the folder unchanged; /etc/y is the same check for the absolute name.
        EXPECT_FALSE(Exists(dir / "x"));
        EXPECT_FALSE(Exists(dir / "y"));
        EXPECT_FALSE(Exists("/etc/y"));
        server.reset();
    }
}

TEST_F(ServerEngineTest, SignedEnvelopesOfLargeFilesOpenBlockByBlockIntoTheNamedFile)
{
    const std::string input = StartEchoWithFile("big.bin", 17);
    ASSERT_EQ(0, proc.BigEncryptSignedEnvelopFromFileEx("s", "e", (dir / "big.bin").c_str(), nullptr, nullptr,
                                                        (dir / "env").c_str(), 0));
    EXPECT_EQ("*104857600000003", ReadFile(dir / "env").substr(0, 16));
    // Six requests leave three records: the signing result of a block is only the input of its
    // envelope step and is not stored.
    EXPECT_EQ(3u, Records(ReadFile(dir / "env")).size());
    EXPECT_EQ(6u, server->RequestCount());   // each block signed, then enveloped
    server->ClearRequests();
    ASSERT_EQ(0, proc.DecryptSignedEnvelopFromFile((dir / "env").c_str(), nullptr, nullptr, (dir / "plain").c_str(), 0));
    EXPECT_EQ(6u, server->RequestCount());   // each block opened, then verified
    EXPECT_EQ(Hex(input), Hex(ReadFile(dir / "plain/big.bin")));
}

TEST_F(ServerEngineTest, InputShrinkingWhileTheFirstBlockIsAtTheServerIsAReadError)
{
    using Engine = std::function<int(CQivoClientProc&, const char* in, const char* out)>;
    // One row per engine path. requestsPerBlock is what the server must have counted when the
    // second read fails, and framed marks the engines whose output file must not exist after the
    // failure.
    struct Case {
        const char* name;
        int gFlag;
        size_t requestsPerBlock;
        bool framed;
        int code;   // the path's read error
        Engine run;
    } cases[] = {
        {"DetachSignFromFileEx", 1, 1, true, 3007,
         [](CQivoClientProc& p, const char* in, const char* out) {
             return p.DetachSignFromFileEx("cert", in, nullptr, nullptr, out, 0);
         }},
        {"BigEncryptSignedEnvelopFromFileEx", 0, 2, true, 3007,
         [](CQivoClientProc& p, const char* in, const char* out) {
             return p.BigEncryptSignedEnvelopFromFileEx("s", "e", in, nullptr, nullptr, out, 0);
         }},
        {"encryptSignEnvelopStreamSypGEx", 1, 1, false, 3007,
         [](CQivoClientProc& p, const char* in, const char* out) {
             return p.encryptSignEnvelopStreamSypGEx("c", nullptr, 1, "SM3", nullptr, in, out, nullptr, nullptr);
         }},
        {"Qivo_ImportSingleCertGEx", 1, 1, false, 3007,
         [](CQivoClientProc& p, const char* in, const char*) {
             return p.Qivo_ImportSingleCertGEx("id", "SM3", "SM4", "x", in);
         }},
        {"detached DecryptSignEnvelopStream", 1, 1, false, 3002,
         [this](CQivoClientProc& p, const char* in, const char*) {
             WriteFile(dir / "sig", Pattern(300, 19));
             // The 300 signature bytes share the first chunk with the content, so the first
             // content read stops at 1048276. With 1048576 bytes kept, the next read still gets
             // 300 bytes before the file ends.
             return p.DecryptSignEnvelopStream("c", (dir / "sig").c_str(), 1, nullptr, 0, in, 0, 0);
         }},
        {"attached DecryptSignEnvelopStream", 1, 1, false, 3002,
         [](CQivoClientProc& p, const char* in, const char* out) {
             // With 2 as the third argument, the second argument is the whole signed stream and
             // the sixth is the output; with 1, as above, the sixth is the content to read.
             return p.DecryptSignEnvelopStream("c", in, 2, nullptr, 0, out, 0, 0);
         }},
    };
    // The next read finds nothing, or ends inside the block.
    const long long keeps[] = {1 << 20, 3 << 19};
    const std::string in = dir / "in.bin";
    const std::string out = dir / "out";
    for (const Case& c : cases) {
        // 1 << 20 keeps exactly the first block, and 3 << 19 is 1572864, which keeps half of the
        // second block as well.
        for (const long long keep : keeps) {
            SCOPED_TRACE(std::string(c.name) + " keeping " + std::to_string(keep));
            Start(false, 512 * 1024);
            proc.m_iGFlag = c.gFlag;
            proc.SetBlockSize(1);
            // The previous run left the file truncated, so it is written in full again before each
            // run.
            WriteFile(in, Pattern(2621440, 18));
            // Engines that write as they go may leave a partial output, so it is removed and the
            // Exists check below judges this run alone.
            unlink(out.c_str());
            // Must follow Start, which makes the server and installs the ordinary responder that
            // this one replaces.
            ShrinkAtFirstRequest(in, keep);
            EXPECT_EQ(c.code, c.run(proc, in.c_str(), out.c_str()));
            EXPECT_EQ(c.code, proc.m_lErrCode);
            // Proves that nothing of the second block was sent: one request for most paths, two
            // where a block is signed and then enveloped.
            EXPECT_EQ(c.requestsPerBlock, server->RequestCount());
            if (c.framed) {
                EXPECT_FALSE(Exists(out));
            }
            server.reset();
        }
    }
}

TEST_F(ServerEngineTest, TimeStampOfADigestGoesToTheOutputFile)
{
    // The limit is far above the size of a digest, so the server keeps the body and it can be
    // compared directly. The digest goes out as it is, with no XML around it.
    Start(false, 64ull << 20);
    proc.m_iGFlag = 1;
    const std::string digest = sr::Digest("SM3", "document");
    ASSERT_EQ(0, proc.applyTimeStampFileDigestGEx("tsa", 2, "SM3", digest.data(), static_cast<int>(digest.size()),
                                                  (dir / "stamp").c_str()));
    EXPECT_EQ(0, proc.m_lErrCode);
    EXPECT_EQ(2, proc.m_iTsaSignMode);
    EXPECT_EQ("SM3", proc.m_strDigestAlg);
    ASSERT_EQ(1u, server->RequestCount());
    const RecordedRequest request = server->Requests()[0];
    EXPECT_EQ(digest, request.body);
    EXPECT_FALSE(request.Header("businesstype").empty());
    EXPECT_EQ(fr::Sha256Base64(digest), ReadFile(dir / "stamp"));

    // A format other than 1 or 2 keeps the mode; a refused connect writes nothing.
    ASSERT_TRUE(server->SetRefusing(true));
    // Passes 0 as the format after a call that set 2, so the mode check below shows that the old
    // value survives even a call that fails.
    EXPECT_EQ(3804, proc.applyTimeStampFileDigestGEx("tsa", 0, "", digest.data(), static_cast<int>(digest.size()),
                                                     (dir / "none").c_str()));
    EXPECT_EQ(3804, proc.m_lErrCode);
    EXPECT_EQ(2, proc.m_iTsaSignMode);
    EXPECT_FALSE(Exists(dir / "none"));
}

// The parameter picks the transport: false is plain TCP, true is TLS with the fake server's
// certificate as the CA file. The settings go through a static call and not through proc, so they
// outlast a test, and TearDown sets them again to keep the next test from using this folder's
// ca.pem.
class StreamOverServer : public ServerEngineTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        if (GetParam()) {
            // A fatal failure in SetUp makes gtest skip the test body, so no TLS test runs without
            // its certificate file.
            ASSERT_TRUE(FakeSignServer::WriteCertificate(dir / "ca.pem"));
            QivoTlsSettings::Set(dir / "ca.pem", true);
        }
    }
    void TearDown() override { QivoTlsSettings::Set("", true); }
};

// The chunk markers, tokens and total lengths the server saw, all on one connection.
std::vector<std::string> OneConnectionLog(const FakeSignServer& server)
{
    const auto log = sr::ChunkLog(server.Requests());
    EXPECT_EQ(1u, log.size());
    // The log is keyed by connection. The guard avoids reading begin() of an empty map, and the
    // empty list it returns then fails the caller's comparison.
    return log.empty() ? std::vector<std::string>() : log.begin()->second;
}

TEST_P(StreamOverServer, ChunksGoFirstMiddleLastWithTheTotalOnOneConnection)
{
    Start(GetParam(), 512 * 1024);
    proc.m_iGFlag = 1;
    // Exactly three blocks of 1 MiB, so the last chunk is a full one and no empty chunk may follow
    // it.
    WriteFile(dir / "cert.cer", Pattern(3 << 20, 16));
    proc.SetBlockSize(1);
    ASSERT_EQ(0, proc.Qivo_ImportSingleCertGEx("id", "SM3", "SM4", "x", (dir / "cert.cer").c_str()));
    const std::vector<RecordedRequest> requests = server->Requests();
    ASSERT_EQ(3u, requests.size());
    // The token is not known beforehand, so it is taken from the first request; the expected lines
    // then require the other two to repeat it.
    const std::string token = requests[0].Header("token");
    const std::vector<std::string> expected = {"first|" + token + "|3145728", "middle|" + token + "|3145728",
                                               "last|" + token + "|3145728"};
    EXPECT_EQ(expected, OneConnectionLog(*server));
    for (const RecordedRequest& r : requests) {
        EXPECT_EQ(GetParam(), r.tls);
        EXPECT_EQ(1048576u, r.bodyLength);
        EXPECT_EQ(sr::Base64("cert.cer"), r.Header("filename"));
    }
    // The middle chunk must be the raw bytes 1048576 to 2097151 of the file, with no wrapping.
    EXPECT_EQ(sr::Digest("SHA256", Pattern(3 << 20, 16).substr(1 << 20, 1 << 20)), requests[1].bodySha256);
    EXPECT_EQ(1, server->AcceptedConnections());
    EXPECT_EQ(-1, proc.m_hPooledSocket);
}

TEST_P(StreamOverServer, EnvelopeStreamWritesEachChunksReply)
{
    Start(GetParam(), 512 * 1024);
    proc.m_iGFlag = 1;
    const std::string input = Pattern(2621440, 14);
    WriteFile(dir / "in", input);
    proc.SetBlockSize(1);
    ASSERT_EQ(0, proc.encryptSignEnvelopStreamSypGEx("c", nullptr, 1, "SM3", nullptr, (dir / "in").c_str(),
                                                     (dir / "out").c_str(), nullptr, nullptr));
    const std::vector<RecordedRequest> requests = server->Requests();
    ASSERT_EQ(3u, requests.size());
    const std::vector<std::string> lines = OneConnectionLog(*server);
    ASSERT_EQ(3u, lines.size());
    const char* markers[] = {"first|", "middle|", "last|"};
    std::string expected;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(0u, lines[i].find(markers[i]));
        EXPECT_EQ(GetParam(), requests[i].tls);
        // The stream output has no header and no length prefixes: it is the plain concatenation of
        // the replies in chunk order.
        expected += sr::Base64(fr::BodySha256(requests[i]));
    }
    EXPECT_EQ(sr::Digest("SHA256", input.substr(0, 1 << 20)), requests[0].bodySha256);
    EXPECT_EQ(expected, ReadFile(dir / "out"));
    EXPECT_EQ(1, server->AcceptedConnections());
}

TEST_P(StreamOverServer, RefusedConnectFailsWith3804AndSendsNothing)
{
    Start(GetParam(), 64ull << 20);
    proc.m_iGFlag = 1;
    WriteFile(dir / "in", Pattern(3000, 15));
    proc.SetBlockSize(1);
    // Refusing starts after Start, since proc needs the address of a running server first. The TLS
    // case gives the same 3804, because the connect fails before any handshake.
    ASSERT_TRUE(server->SetRefusing(true));
    EXPECT_EQ(3804, proc.encryptSignEnvelopStreamSypGEx("c", nullptr, 1, "SM3", nullptr, (dir / "in").c_str(),
                                                        (dir / "out").c_str(), nullptr, nullptr));
    EXPECT_EQ(0u, server->RequestCount());
}

// gtest allows only letters, digits and underscores in these names, and they must be unique within
// the suite.
INSTANTIATE_TEST_SUITE_P(TcpAndTls, StreamOverServer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Tcp"; });

}  // namespace
