// Operations of several steps keep the caller's buffer capacity for every step; a failed block leaves
// no framed file that claims more blocks than it holds. Results checked with the openssl command line.
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "clientapi/api/tests/dlopen/dlopen_fixture.h"
#include "testing/servers/SvcReplyTable.h"

using namespace dlopen_test;
using fakeserver::CryptoResponder;
using fakeserver::RecordedRequest;
using fakeserver::ScriptedReply;
namespace sr = fakeserver::svcreplies;

namespace {

int Shell(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

class Capacity : public CryptoServer {
protected:
    void SetUp() override
    {
        CryptoServer::SetUp();
        folder_ = Root().Folder("capacity");
        ASSERT_EQ(QIVO_DL(InitServerConnectEx)(&handle_, server_.Address().c_str(), server_.Port()), 0);
    }
    void TearDown() override { EXPECT_EQ(QIVO_DL(FinalizeServerConnectEx)(&handle_), 0); }

    std::string File(const std::string& name, const std::string& content)
    {
        const std::string path = folder_ + "/" + name;
        client_test::WriteBytes(path, content);
        return path;
    }

    ClientHandle handle_ = nullptr;
    std::string folder_;
};

TEST_F(Capacity, SignedEnvelopeOfAFileFitsTheCallersBuffer)
{
    const std::string content = "file content for a signed envelope";
    const std::string in = File("env.in", content);
    const std::string outFile = folder_ + "/env.out";
    std::remove(outFile.c_str());
    std::string out(4096, '\0');
    int len = static_cast<int>(out.size());
    ASSERT_EQ(QIVO_DL(BigEncryptSignedEnvelopFromFileEx)(handle_, "signer", "recipient", in.c_str(), &out[0], &len,
                                                         outFile.c_str()),
              0);
    out.resize(static_cast<size_t>(len));
    EXPECT_EQ(ReadFile(outFile), out);
    // The envelope opens with the recipient's key into a message signed over the file.
    CryptoResponder& crypto = Responder();
    const std::string opened = folder_ + "/env.p7s";
    const std::string verified = folder_ + "/env.verified";
    ASSERT_EQ(Shell("openssl cms -decrypt -inform DER -in " + outFile + " -recip " +
                    crypto.CertPath(CryptoResponder::Recipient) + " -inkey " +
                    crypto.KeyPath(CryptoResponder::Recipient) + " -out " + opened),
              0);
    ASSERT_EQ(Shell("openssl cms -verify -binary -inform DER -in " + opened + " -CAfile " +
                    crypto.CertPath(CryptoResponder::Ca) + " -out " + verified),
              0);
    EXPECT_EQ(ReadFile(verified), content);
}

TEST_F(Capacity, TimeStampVerificationGivesTheSignedTimeIntoTheCallersBuffer)
{
    const std::string time = "2026-12-15 04:45:00";
    server_.Script("verifyTsa", sr::Svc("verifyTsa", "<RequestRtnContent><DSBaseInfo><Item name=\"signedTime\">" +
                                                         time + "</Item></DSBaseInfo></RequestRtnContent>"));
    char out[256] = {};
    int len = sizeof(out);
    ASSERT_EQ(QIVO_DL(VerifyTsaSignEx)(handle_, "VE9LRU4=", out, &len), 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(len)), time);
    // Later getters still answer.
    char sid[64] = {};
    int sidLen = sizeof(sid);
    EXPECT_EQ(QIVO_DL(GetTSASignedTime)(handle_, sid, &sidLen), 0);
    EXPECT_EQ(std::string(sid, static_cast<size_t>(sidLen)), time);
}

// Block-wise signing of a two-block file whose second signature is longer than the first.
class BlockSigning : public Capacity {
protected:
    void SetUp() override
    {
        Capacity::SetUp();
        ASSERT_EQ(QIVO_DL(SetBlockSize)(handle_, 1), 0);
        server_.SetResponder([this](const RecordedRequest& r, ScriptedReply* reply) {
            if (r.Header("businesstype") != "attachsign")
                return false;
            const int n = ++signatures_;
            if (n == failAt_) {
                *reply = sr::Biz("", "10701001", "sign failed");
                return true;
            }
            *reply = sr::Biz(sr::Base64(std::string(static_cast<size_t>(60 + 12 * n), static_cast<char>('0' + n))));
            return true;
        });
        in_ = File("blocks.in", std::string((1 << 20) + 100, 'b'));
        outFile_ = folder_ + "/blocks.out";
        std::remove(outFile_.c_str());
    }

    int Sign(std::string& out)
    {
        out.assign(4096, '\0');
        int len = static_cast<int>(out.size());
        const int rc = QIVO_DL(AttachSignFromFileEx)(handle_, "signer", in_.c_str(), &out[0], &len, outFile_.c_str());
        out.resize(rc == 0 ? static_cast<size_t>(len) : 0);
        return rc;
    }

    std::atomic<int> signatures_{0};
    int failAt_ = 0;
    std::string in_, outFile_;
};

TEST_F(BlockSigning, LongerLaterBlockFitsTheCallersBuffer)
{
    std::string out;
    ASSERT_EQ(Sign(out), 0);
    EXPECT_EQ(signatures_.load(), 2);
    EXPECT_EQ(out, std::string(84, '2'));
    const std::string framed = ReadFile(outFile_);
    EXPECT_EQ(framed, "*1048576" "00000002" "00000072" + std::string(72, '1') + "00000084" + std::string(84, '2'));
}

TEST_F(BlockSigning, FailedBlockLeavesNoFramedFile)
{
    failAt_ = 2;
    std::string out;
    EXPECT_EQ(Sign(out), 0x10701001);
    EXPECT_EQ(signatures_.load(), 2);
    EXPECT_FALSE(Exists(outFile_)) << ReadFile(outFile_).substr(0, 16);
}

}  // namespace
