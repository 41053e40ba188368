// Chunked stream engines over locally answering pooled request engines: chunk markers, the total
// size and one connection per transfer, opened by the engine itself on a loopback listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine_double.h"
#include "files_fixture.h"
#include "testing/wait/WaitUntil.h"

using namespace files_test;

namespace {

// A loopback listener that accepts and holds connections, counting them.
class Listener {
public:
    // Binds to port 0 so that the kernel picks a free port, then reads the number back with
    // getsockname. The socket listens before the thread starts, so an engine can connect as soon
    // as the constructor is done.
    Listener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        listen(fd_, 16);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The 50 ms limit lets the loop look at stop_ regularly; a plain blocking accept
                // would keep the destructor's join waiting.
                if (poll(&p, 1, 50) == 1) {
                    const int c = accept(fd_, nullptr, nullptr);
                    if (c >= 0) {
                        ++accepted_;
                        // Connections stay open until the destructor and nothing is read from
                        // them. The vector has no lock, because only this thread uses it until it
                        // has been joined.
                        clients_.push_back(c);
                    }
                }
            }
        });
    }
    ~Listener()
    {
        // The order matters: the thread must have ended before the client list is walked and the
        // listening socket is closed.
        stop_ = true;
        thread_.join();
        for (int c : clients_)
            close(c);
        close(fd_);
    }
    int Port() const { return port_; }
    // The connections accepted so far, once the expected number came (or at the deadline).
    int Accepted(int expected = 0) const
    {
        // The kernel completes a connect before the thread accepts it, so an engine may be
        // finished while the count is still behind. The default of 0 is met at once and gives just
        // the present count.
        testwait::WaitUntil([&] { return accepted_ >= expected; });
        return accepted_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> clients_;
    std::thread thread_;
};

// Records what the engine has set for each chunk, then answers through SignRequest, so the real
// connection only has to be accepted by the listener. The engine changes its position and size
// fields between chunks and after the transfer, so they are copied at the time of the call.
class StreamDouble : public EngineDouble {
public:
    struct Chunk {
        int code;
        int position;
        long long total;
        size_t length;
        // Kept only for comparing chunks with each other; nothing reads through it after the
        // request.
        CQivoSocket* connection;
        std::string fileName;
    };
    std::vector<Chunk> chunks;

    std::string lastCert;
    int SignRequestPooled(const char* cert, const char* data, int dataLen, int code, char* out, int* outLen, int,
                          unsigned char, CQivoSocket* connection, const char* fileName, int) override
    {
        chunks.push_back({code, m_iBlockPosition, m_llFileSize, static_cast<size_t>(dataLen), connection,
                          fileName ? fileName : ""});
        lastCert = cert ? cert : "";
        return SignRequest(nullptr, data, dataLen, code, out, outLen, 0, 0, 0, nullptr, nullptr);
    }
    int VerifyRequestPooled(const char*, char* data, int* dataLen, int code, const char* signData, int signLen, int,
                            int, CQivoSocket* connection, int, void*) override
    {
        chunks.push_back({code, m_iBlockPosition, m_llFileSize,
                          static_cast<size_t>(data && dataLen ? *dataLen : signLen), connection, ""});
        (void)signData;
        return SignRequest(nullptr, signData, signLen, code, nullptr, nullptr, 0, 0, 0, nullptr, nullptr);
    }
};

// Each test has its own listener, so accepted connections count from zero. proc is declared after
// the listener and is therefore destroyed first, while the port is still open.
class StreamEngineTest : public ::testing::Test {
protected:
    ScratchDir dir;
    Listener listener;
    StreamDouble proc;

    void SetUp() override
    {
        proc.m_strServerIP = "127.0.0.1";
        proc.m_strServerPort = std::to_string(listener.Port());
        proc.m_iTimeOut = 5;
    }
    std::vector<int> Positions() const
    {
        std::vector<int> out;
        for (const auto& c : proc.chunks)
            out.push_back(c.position);
        return out;
    }
};

TEST_F(StreamEngineTest, ChunksGoFirstMiddleLastOnOneOwnConnection)
{
    WriteFile(dir / "cert.cer", Pattern(3 << 20, 4));
    proc.SetBlockSize(1);
    ASSERT_EQ(0, proc.Qivo_ImportSingleCertGEx("id", "SM3", "SM4", "x", (dir / "cert.cer").c_str()));
    ASSERT_EQ(3u, proc.chunks.size());
    // Position 1 marks the first chunk, 2 a middle one and 3 the last.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), Positions());
    for (const auto& c : proc.chunks) {
        EXPECT_EQ(90, c.code);
        EXPECT_EQ(3 << 20, c.total);
        EXPECT_EQ(size_t(1) << 20, c.length);
        // All chunks must carry the same connection object; the accepted count below confirms it
        // from the other end.
        EXPECT_EQ(proc.chunks[0].connection, c.connection);
        EXPECT_EQ("cert.cer", c.fileName);
    }
    EXPECT_NE(nullptr, proc.chunks[0].connection);
    EXPECT_EQ(1, listener.Accepted(1));
    EXPECT_EQ("SM3", proc.m_strCertDigestAlg);
    // After the transfer the position is 1, so the next transfer does not start from the last
    // chunk's 3.
    EXPECT_EQ(1, proc.m_iBlockPosition);
    EXPECT_EQ(-1, proc.m_hPooledSocket);

    proc.chunks.clear();
    // 1572864 bytes are one full chunk and a half one, so the transfer goes from first straight to
    // last with no middle.
    WriteFile(dir / "two", Pattern(1572864, 5));
    ASSERT_EQ(0, proc.SignFileRequestPooled("id", "", "", "", (dir / "two").c_str(), 90));
    EXPECT_EQ((std::vector<int>{1, 3}), Positions());
    // The listener's total is 2 because the second transfer opens its own connection and does not
    // reuse the first.
    EXPECT_EQ(2, listener.Accepted(2));
}

TEST_F(StreamEngineTest, EnvelopeStreamWritesEachChunkResult)
{
    WriteFile(dir / "in", Pattern(2621440, 6));
    WriteFile(dir / "out", "old");
    proc.SetBlockSize(1);
    ASSERT_EQ(0, proc.encryptSignEnvelopStreamSypGEx("c", nullptr, 1, "SM3", nullptr, (dir / "in").c_str(),
                                                     (dir / "out").c_str(), nullptr, nullptr));
    ASSERT_EQ(3u, proc.chunks.size());
    std::string expected;
    // The replies follow each other without framing, and the "old" content of the output is
    // replaced.
    for (const auto& r : proc.requests)
        expected += Sha256B64(r.data);
    EXPECT_EQ(expected, ReadFile(dir / "out"));
    EXPECT_EQ(1, proc.m_iencryptEnvelopCertId);
    // The size and block mode must be cleared after the transfer, or a later plain request would
    // still look like part of a stream.
    EXPECT_EQ(0, proc.m_llFileSize);
    EXPECT_EQ(0, proc.m_iIsBlockMode);
}

TEST_F(StreamEngineTest, DetachedDecryptionSharesTheFirstChunkWithTheSignature)
{
    WriteFile(dir / "sig", Pattern(300, 7));
    WriteFile(dir / "content", Pattern(3 << 20, 8));
    proc.SetBlockSize(1);
    ASSERT_EQ(0, proc.DecryptSignEnvelopStream("c", (dir / "sig").c_str(), 1, nullptr, 0, (dir / "content").c_str(), 0, 0));
    ASSERT_EQ(4u, proc.chunks.size());
    // The signature takes 300 bytes of the 1048576-byte chunk and leaves 1048276 for content. The
    // remaining 2097452 bytes go as two full chunks and one of 300, which makes four, and the
    // total of 3146028 includes the signature.
    EXPECT_EQ(1048276u, proc.chunks[0].length);
    EXPECT_EQ(300 + (3 << 20), proc.chunks[0].total);
    EXPECT_EQ((std::vector<int>{1, 2, 2, 3}), Positions());

    // A signature as long as the read size cannot share the first chunk.
    proc.chunks.clear();
    WriteFile(dir / "bigsig", Pattern(1 << 20, 9));
    EXPECT_EQ(3012, proc.DecryptSignEnvelopStream("c", (dir / "bigsig").c_str(), 1, nullptr, 0, (dir / "content").c_str(), 0, 0));
    EXPECT_TRUE(proc.chunks.empty());
}

TEST_F(StreamEngineTest, DigestRequestTakesTheCertificateFromAFileInSealMode4)
{
    proc.m_iSealCertMode = 4;
    // In this mode the certificate comes from the file named by the last argument, so a null there
    // is refused before any request.
    EXPECT_EQ(3001, proc.SignFileDigestRequest("c", "digest", 6, 78, nullptr, nullptr, (dir / "o").c_str(), 0, nullptr));
    EXPECT_TRUE(proc.chunks.empty());
    WriteFile(dir / "cert.txt", "CERT\r\nTEXT\r\n");
    proc.m_iIsCertBase64 = 1;
    ASSERT_EQ(0, proc.SignFileDigestRequest("c", "digest", 6, 78, nullptr, nullptr, (dir / "o").c_str(), 0,
                                            (dir / "cert.txt").c_str()));
    // The line breaks in the file are removed before the certificate is sent.
    EXPECT_EQ("CERTTEXT", proc.lastCert);
    ASSERT_EQ(1u, proc.chunks.size());
    // A request that fits in one piece goes as position 1, not as the last.
    EXPECT_EQ(1, proc.chunks[0].position);
    // The reply is Base64-encoded once more when it is written to the file.
    EXPECT_EQ(B64(Sha256B64("digest")), ReadFile(dir / "o"));
    EXPECT_EQ(1, listener.Accepted(1));
}

TEST_F(StreamEngineTest, RefusalsSendNothing)
{
    proc.m_bIsUsedSocketPool = true;
    WriteFile(dir / "in", "abc");
    // 44 stands where other tests pass 1 for a detached or 2 for an attached signature.
    EXPECT_EQ(3001, proc.DecryptSignEnvelopStream("c", (dir / "in").c_str(), 44, nullptr, 0, (dir / "o").c_str(), 0, 0));
    proc.SetBlockSize(1);
    EXPECT_EQ(3001, proc.decryptSignEnvelopStreamSypGEx("alias", -1, "", nullptr, (dir / "in").c_str(), (dir / "o").c_str()));
    EXPECT_TRUE(proc.chunks.empty());
    EXPECT_EQ(0, listener.Accepted());

    // Without the pool the engine opens its own connection from the server fields, so a port that
    // is not a number is refused before any chunk.
    proc.m_bIsUsedSocketPool = false;
    proc.m_strServerPort = "port";
    EXPECT_EQ(3001, proc.SignFileRequestPooled("id", "", "", "", (dir / "in").c_str(), 90));
    EXPECT_TRUE(proc.chunks.empty());
}

}  // namespace
