// Operations of several steps keep the caller's buffer capacity for every step; a failed block leaves
// no framed file that claims more blocks than it holds.
#include <atomic>
#include <cstdio>
#include <string>

#include "clientapi/api/tests/dlopen/dlopen_fixture.h"
#include "testing/servers/SvcReplyTable.h"

using namespace dlopen_test;
using fakeserver::RecordedRequest;
using fakeserver::ScriptedReply;
namespace sr = fakeserver::svcreplies;

namespace {

// Gives each test a connected handle and a folder for its input and output files.
class Capacity : public LoadedLibrary {
protected:
    void SetUp() override
    {
        // The base set-up must run first: it starts the server whose address and port the
        // connection below uses.
        LoadedLibrary::SetUp();
        folder_ = Root().Folder("capacity");
        ASSERT_EQ(QIVO_DL(InitServerConnectEx)(&handle_, server_.Address().c_str(), server_.Port()), 0);
    }
    // The handle is closed here, while server_ still exists; the member is destroyed only after
    // TearDown.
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

// The envelope is longer than the signed message it holds.
TEST_F(Capacity, SignedEnvelopeOfAFileFitsTheCallersBuffer)
{
    // 900 bytes make 1200 Base64 characters, against 160 for the 120-byte signature below. If the
    // signing step's shorter length were taken as the capacity of the envelope step, the envelope
    // would not fit, although the caller offers 4096.
    const std::string envelope = sr::Base64(std::string(900, 'e'));
    server_.Script("doDSign", sr::DoDSign(sr::Base64(std::string(120, 's'))));
    server_.Script("doEnvelop", sr::Svc("doEnvelop", "<EnvelopData>" + envelope + "</EnvelopData>"));
    const std::string in = File("env.in", "file content for a signed envelope");
    const std::string outFile = folder_ + "/env.out";
    // Removing a leftover from an earlier run makes sure that the content compared below was
    // written by this call.
    std::remove(outFile.c_str());
    std::string out(4096, '\0');
    // len carries the capacity in and the answer's length out.
    int len = static_cast<int>(out.size());
    ASSERT_EQ(QIVO_DL(BigEncryptSignedEnvelopFromFileEx)(handle_, "signer", "recipient", in.c_str(), &out[0], &len,
                                                         outFile.c_str()),
              0);
    out.resize(static_cast<size_t>(len));
    EXPECT_EQ(out, envelope);
    EXPECT_EQ(client_test::ReadBytes(outFile), envelope);
    const auto requests = server_.Requests();
    // Exactly one request for each step, with signing before enveloping.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].key, "doDSign");
    EXPECT_EQ(requests[1].key, "doEnvelop");
}

TEST_F(Capacity, TimeStampVerificationGivesTheSignedTimeIntoTheCallersBuffer)
{
    const std::string time = "2026-12-15 04:45:00";
    server_.Script("verifyTsa", sr::Svc("verifyTsa", "<RequestRtnContent><DSBaseInfo><Item name=\"signedTime\">" +
                                                         time + "</Item></DSBaseInfo></RequestRtnContent>"));
    // The buffer is far larger than the 19-character time, so a failure here would point to the
    // capacity being lost on the way, not to a caller's buffer that is too small.
    char out[256] = {};
    int len = sizeof(out);
    ASSERT_EQ(QIVO_DL(VerifyTsaSignEx)(handle_, "VE9LRU4=", out, &len), 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(len)), time);
    // Later getters still answer.
    char sid[64] = {};
    int sidLen = sizeof(sid);
    // No token is passed this time; the getter has only the handle to go by, and must still give
    // the time that was just verified.
    EXPECT_EQ(QIVO_DL(GetTSASignedTime)(handle_, sid, &sidLen), 0);
    EXPECT_EQ(std::string(sid, static_cast<size_t>(sidLen)), time);
}

// Block-wise signing of a two-block file whose second signature is longer than the first.
class BlockSigning : public Capacity {
protected:
    void SetUp() override
    {
        Capacity::SetUp();
        // A block size of 1 stands for 1048576 bytes, as the header checked in the framed file
        // shows.
        ASSERT_EQ(QIVO_DL(SetBlockSize)(handle_, 1), 0);
        server_.SetResponder([this](const RecordedRequest& r, ScriptedReply* reply) {
            if (r.key != "doDSign")
                return false;
            // Signature n is 60 + 12 * n bytes of the digit n: 72 times '1' for the first block
            // and 84 times '2' for the second. Length and content therefore both tell which block
            // an answer belongs to.
            const int n = ++signatures_;
            if (n == failAt_) {
                *reply = sr::SvcFailure("doDSign", "7001");
                return true;
            }
            *reply = sr::DoDSign(sr::Base64(std::string(static_cast<size_t>(60 + 12 * n), static_cast<char>('0' + n))));
            return true;
        });
        // One full block of 1048576 bytes plus 100 more, so that the file needs a second, short
        // block.
        in_ = File("blocks.in", std::string((1 << 20) + 100, 'b'));
        outFile_ = folder_ + "/blocks.out";
        std::remove(outFile_.c_str());
    }

    // Signs the prepared file with a fresh 4096-byte buffer; out is cut to the answer's length, or
    // emptied when the call fails.
    int Sign(std::string& out)
    {
        out.assign(4096, '\0');
        int len = static_cast<int>(out.size());
        const int rc = QIVO_DL(AttachSignFromFileEx)(handle_, "signer", in_.c_str(), &out[0], &len, outFile_.c_str());
        out.resize(rc == 0 ? static_cast<size_t>(len) : 0);
        return rc;
    }

    // Atomic so that the responder may count on a different thread from the one that runs the test
    // body.
    std::atomic<int> signatures_{0};
    // Counting starts at 1, so 0 means that no block fails. The responder reads this at each
    // request, which lets a test set it after SetUp.
    int failAt_ = 0;
    std::string in_, outFile_;
};

// In Base64 the signatures take 96 and 112 characters. If the 96 left by the first block became
// the capacity for the second, that one would be refused.
TEST_F(BlockSigning, LongerLaterBlockFitsTheCallersBuffer)
{
    std::string out;
    ASSERT_EQ(Sign(out), 0);
    EXPECT_EQ(signatures_.load(), 2);
    // The caller's buffer holds the last block's signature alone; the output file holds both.
    EXPECT_EQ(sr::Unbase64(out), std::string(84, '2'));
    // The framed file: header, then each block's signature text after its 8-digit length.
    const std::string framed = client_test::ReadBytes(outFile_);
    ASSERT_EQ(framed.substr(0, 16), "*1048576" "00000002");
    size_t at = 16;
    for (const std::string& signature : {std::string(72, '1'), std::string(84, '2')}) {
        // Checked before the substr below, which would throw if at had run past the end of the
        // file.
        ASSERT_LE(at + 8, framed.size());
        const size_t length = std::stoul(framed.substr(at, 8));
        EXPECT_EQ(sr::Unbase64(framed.substr(at + 8, length)), signature);
        at += 8 + length;
    }
    // Ending exactly at the file's size shows that nothing follows the two blocks the header
    // announces.
    EXPECT_EQ(at, framed.size());
}

TEST_F(BlockSigning, FailedBlockLeavesNoFramedFile)
{
    // The second block fails rather than the first, so one signature has already been obtained
    // when the operation has to give up.
    failAt_ = 2;
    std::string out;
    EXPECT_NE(Sign(out), 0);
    EXPECT_EQ(signatures_.load(), 2);
    EXPECT_FALSE(client_test::Exists(outFile_)) << client_test::ReadBytes(outFile_).substr(0, 16);
}

}  // namespace
