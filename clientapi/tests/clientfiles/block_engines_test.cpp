// The client object's block engines over locally answering request engines: block plan, framed and
// plain result files, temporary result files, read-back of framed files and the signed envelope of
// large files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "engine_double.h"
#include "files_fixture.h"

using namespace files_test;

namespace {

// Runs the file operations of the client object with an engine double that records requests and
// answers them locally, by default with the Base64 SHA-256 of the request data. The block size
// decides the path: a positive size cuts a large file into blocks and frames the answers in one
// result file, while 0 sends the file whole and writes a bare result. The tests compare the
// recorded requests with the input and the files on disk with the expected answers. The temporary
// folder is redirected into the scratch folder, so temporary files can be found and checked.
class BlockEngineTest : public ::testing::Test {
protected:
    ScratchDir dir;
    EngineDouble proc;
    std::string oldTmp;

    void SetUp() override
    {
        const char* tmp = getenv("TMPDIR");
        // An unset variable is remembered as an empty string, and TearDown then removes the
        // variable instead of setting it to nothing.
        oldTmp = tmp ? tmp : "";
        setenv("TMPDIR", dir.Path().c_str(), 1);
    }
    void TearDown() override
    {
        if (oldTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTmp.c_str(), 1);
    }
    // The content the DSign XML of a request carries.
    std::string Carried(const std::string& xml)
    {
        std::string name;
        unsigned char* content = nullptr;
        int len = 0;
        EXPECT_EQ(0, proc.UnwrapDSignXml(xml.c_str(), name, &content, &len));
        // The unwrapped content is allocated by the call, so it is copied into a string first and
        // then released with free.
        std::string bytes = Bytes(content, len);
        free(content);
        return bytes;
    }
};

TEST_F(BlockEngineTest, FileInMegabyteBlocksGivesFramedDigests)
{
    // 2621440 bytes are two and a half megabytes, which gives two full blocks and one of 524288
    // bytes.
    const std::string input = Pattern(2621440, 5);
    WriteFile(dir / "in.bin", input);
    proc.SetBlockSize(1);
    const std::string out = dir / "signed";
    ASSERT_EQ(0, proc.DetachSignFromFileEx("cert", (dir / "in.bin").c_str(), nullptr, nullptr, out.c_str(), 0));
    ASSERT_EQ(3u, proc.requests.size());
    const size_t sizes[] = {1048576, 1048576, 524288};
    const std::string framed = ReadFile(out);
    // The header takes 16 characters: a star, the block size in 7 digits and the number of blocks
    // in 8.
    EXPECT_EQ("*104857600000003", framed.substr(0, 16));
    const std::vector<std::string> records = Records(framed);
    ASSERT_EQ(3u, records.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(1, proc.requests[i].code);
        EXPECT_EQ(input.substr(i * 1048576, sizes[i]), Carried(proc.requests[i].data));
        EXPECT_EQ(Sha256B64(proc.requests[i].data), records[i]);
    }
    // A record is an 8-character length and the 44 Base64 characters of a 32-byte digest, so the
    // file has 16 + 3 * 52 = 172 bytes.
    EXPECT_EQ(16 + 3 * (8 + 44), framed.size());
}

TEST_F(BlockEngineTest, WholeFileGoesOnceIntoAPlainResult)
{
    WriteFile(dir / "in.bin", Pattern(5000000, 6));
    // The older, shorter file shows that the output is replaced and not extended.
    WriteFile(dir / "signed", "old result");
    // Size 0 turns blocks off: all 5000000 bytes go into one request, and the result has neither
    // header nor length prefix.
    proc.SetBlockSize(0);
    char result[64];
    int len = sizeof(result);
    ASSERT_EQ(0, proc.AttachSignFromFileEx("cert", (dir / "in.bin").c_str(), result, &len, (dir / "signed").c_str(), 0));
    ASSERT_EQ(1u, proc.requests.size());
    EXPECT_EQ(2, proc.requests[0].code);
    EXPECT_EQ(Sha256B64(proc.requests[0].data), ReadFile(dir / "signed"));
    EXPECT_EQ(Sha256B64(proc.requests[0].data), std::string(result, len));
}

TEST_F(BlockEngineTest, WithoutOutputPathAPrivateTemporaryFileHoldsTheResult)
{
    WriteFile(dir / "in.bin", "abc");
    ASSERT_EQ(0, proc.SimpleSignFromFileEx("cert", (dir / "in.bin").c_str(), nullptr, nullptr, nullptr, 1));
    const std::string temp = proc.m_strOutputFile;
    // Position 0 means the path begins with the scratch folder, so the file was made where TMPDIR
    // points.
    ASSERT_EQ(0u, temp.find(dir.Path() + "/pex"));
    EXPECT_EQ(UnB64(Sha256B64("abc")), ReadFile(temp));   // raw flag: the decoded result
    struct stat st;
    ASSERT_EQ(0, stat(temp.c_str(), &st));
    // The result may be private, so its file must be open to its owner alone.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // The object owns its temporary file and deletes it when the result is reset.
    proc.ResetResult(0);
    EXPECT_FALSE(Exists(temp));

    // With an output path no temporary file is made.
    ASSERT_EQ(0, proc.SimpleSignFromFileEx("cert", (dir / "in.bin").c_str(), nullptr, nullptr, (dir / "o").c_str(), 1));
    EXPECT_EQ("", Shell("ls " + dir.Path() + " | grep -i pex"));
}

// A temporary folder that cannot take a file (root writes into read-only folders, so a missing folder
// and a regular file stand in) fails the call before any request and leaves an earlier output alone.
TEST_F(BlockEngineTest, WithoutOutputPathAnUnusableTemporaryFolderFailsAndLeavesAnEarlierOutput)
{
    // Chooses the second call of a case: a detached signature without output path, or the signed
    // envelope, which has a path of its own but makes an attached signature first.
    enum Later { kSign, kEnvelope };
    const struct {
        const char* name;
        const char* tempFolder;
        int blockSize;
        int failAtRequest;
        Later later;
    } cases[] = {
        {"plain sign would overwrite it", "missing/folder", 0, -1, kSign},
        {"framed sign with a failing block would remove it", "in.bin", 1, 1, kSign},
        {"envelope's inner attach sign would overwrite it", "missing", 0, -1, kEnvelope},
    };
    WriteFile(dir / "in.bin", Pattern(2621440, 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("TMPDIR", dir.Path().c_str(), 1);
        proc.SetBlockSize(c.blockSize);
        proc.failAtRequest = -1;
        // A good run leaves an output path behind in the object. The later call must not fall back
        // to that path when its temporary file cannot be made.
        ASSERT_EQ(0, proc.AttachSignFromFileEx("cert", (dir / "in.bin").c_str(), nullptr, nullptr,
                                               (dir / "earlier").c_str(), 0));
        // Known text replaces the real result, so that overwriting and deleting can both be
        // noticed.
        WriteFile(dir / "earlier", "earlier output");
        proc.requests.clear();
        proc.failAtRequest = c.failAtRequest;
        // The folder is broken only now, after the good run. In the second case it names a regular
        // file, which cannot hold other files.
        setenv("TMPDIR", (dir / c.tempFolder).c_str(), 1);
        const int rc = c.later == kSign
                           ? proc.DetachSignFromFileEx("cert", (dir / "in.bin").c_str(), nullptr, nullptr, nullptr, 0)
                           : proc.EncryptSignedEnvelopFromFileEx("s", "e", (dir / "in.bin").c_str(), nullptr, nullptr,
                                                                 (dir / "env").c_str(), 0);
        EXPECT_EQ(3005, rc);
        EXPECT_TRUE(proc.requests.empty());
        EXPECT_EQ("earlier output", ReadFile(dir / "earlier"));
        EXPECT_FALSE(Exists(dir / "env"));
        // No path may be left in the object, since a later reset or getter could otherwise act on
        // a file this call did not make.
        EXPECT_EQ("", proc.m_strOutputFile);
    }
}

TEST_F(BlockEngineTest, CertificateUploadCodeSendsBlocksAsRequestCertificate)
{
    WriteFile(dir / "in.bin", Pattern(300, 9));
    ASSERT_EQ(0, proc.SignFileRequest("cert", (dir / "in.bin").c_str(), 34, nullptr, nullptr, (dir / "o").c_str(), 1));
    ASSERT_EQ(1u, proc.requests.size());
    // With code 34 the block travels as plain Base64, without the DSign XML that the signing
    // requests wrap around it.
    EXPECT_EQ(B64(Pattern(300, 9)), proc.requests[0].data);
    EXPECT_EQ(Sha256B64(B64(Pattern(300, 9))), ReadFile(dir / "o"));
}

TEST_F(BlockEngineTest, BlockSizesTheFramedHeaderCannotCarryAreRefusedBeforeWriting)
{
    WriteFile(dir / "big", "");
    // Extending the empty file gives it 11 megabytes without writing them, which is more than one
    // block of 10.
    ASSERT_EQ(0, truncate((dir / "big").c_str(), 11 << 20));
    proc.SetBlockSize(10);
    // 10 megabytes are 10485760 bytes, a number of 8 digits, while the header has room for 7. The
    // check has to come before the output is opened, so no file is left behind.
    EXPECT_EQ(3012, proc.DetachSignFromFileEx("cert", (dir / "big").c_str(), nullptr, nullptr, (dir / "o").c_str(), 0));
    EXPECT_TRUE(proc.requests.empty());
    EXPECT_FALSE(Exists(dir / "o"));
    EXPECT_EQ(3012, proc.BigEncryptSignedEnvelopFromFileEx("s", "e", (dir / "big").c_str(), nullptr, nullptr,
                                                           (dir / "o").c_str(), 0));
    EXPECT_FALSE(Exists(dir / "o"));
}

TEST_F(BlockEngineTest, FramedFileReadsBackThroughVerifyAndGetFileEx)
{
    const std::string input = Pattern(2621440, 7);
    WriteFile(dir / "doc.bin", input);
    proc.SetBlockSize(1);
    // The records must carry the document itself for this test; from a digest the content could
    // not be recovered.
    proc.echo = true;
    ASSERT_EQ(0, proc.AttachSignFromFileEx("cert", (dir / "doc.bin").c_str(), nullptr, nullptr, (dir / "signed").c_str(), 0));
    proc.requests.clear();
    ASSERT_EQ(0, proc.VerifyAttachedSignFromFileEx((dir / "signed").c_str(), nullptr, nullptr, (dir / "out/a").c_str(), 0));
    EXPECT_EQ(3u, proc.requests.size());
    // The caller names a folder, and the file name doc.bin comes from the name wrapped into the
    // signed blocks. The folder out/a did not exist before.
    EXPECT_EQ(Hex(input), Hex(ReadFile(dir / "out/a/doc.bin")));
    EXPECT_EQ(1, proc.m_iBlockFileWritten);

    // GetFileEx writes nothing more after the block engine wrote its output.
    ASSERT_EQ(0, proc.GetFileEx((dir / "out/b").c_str()));
    EXPECT_FALSE(Exists(dir / "out/b"));
}

TEST_F(BlockEngineTest, FramedVerifyStopsAtABadRecordAndNeedsAFolder)
{
    std::string xml;
    ASSERT_EQ(0, proc.WrapFileAsDSignXml(2, "a", "ab", 2, xml));
    // Eight digits and the terminator.
    char prefix[9];
    snprintf(prefix, sizeof(prefix), "%08zu", B64(xml).size());
    // The header announces blocks of 4 bytes and two records. The first record is good; the length
    // of the second, "0000012a", contains a letter and must be refused instead of being read as
    // 12.
    const std::string framed = std::string("*000000400000002") + prefix + B64(xml) + "0000012a" + std::string(12, 'x');
    WriteFile(dir / "framed", framed);
    proc.m_iBlockFileWritten = 0;
    // Without an output folder the call fails before a request is sent.
    EXPECT_EQ(3011, proc.VerifyFileRequest(nullptr, 3, nullptr, 0, (dir / "framed").c_str(), nullptr, 0));
    EXPECT_TRUE(proc.requests.empty());
    EXPECT_EQ(3012, proc.VerifyFileRequest(nullptr, 2, nullptr, 0, (dir / "framed").c_str(), (dir / "o").c_str(), 0));
    EXPECT_EQ(1u, proc.requests.size());
    // The error in the second record does not undo the first: its content is already written and
    // stays.
    EXPECT_EQ("ab", ReadFile(dir / "o/a"));
}

TEST_F(BlockEngineTest, SignedEnvelopeOfLargeFilesFramesEachBlock)
{
    const std::string input = Pattern(2621440, 8);
    WriteFile(dir / "big.bin", input);
    proc.SetBlockSize(1);
    ASSERT_EQ(0, proc.EncryptSignedEnvelopFromFileEx("s", "e", (dir / "big.bin").c_str(), nullptr, nullptr,
                                                     (dir / "env").c_str(), 0));
    const std::string framed = ReadFile(dir / "env");
    EXPECT_EQ("*104857600000003", framed.substr(0, 16));
    const std::vector<std::string> records = Records(framed);
    ASSERT_EQ(3u, records.size());
    std::string joined;
    for (const std::string& record : records) {
        // The double marks an envelope with these 4 characters. Behind them is the Base64 of the
        // block's DSign XML, so the blocks can be unwrapped and joined again.
        ASSERT_EQ(0u, record.find("env:"));
        joined += Carried(UnB64(record.substr(4)));
    }
    EXPECT_EQ(Hex(input), Hex(joined));

    // The framed envelope file decrypts block by block into the named file.
    ASSERT_EQ(0, proc.DecryptSignedEnvelopFromFile((dir / "env").c_str(), nullptr, nullptr, (dir / "plain").c_str(), 0));
    EXPECT_EQ(Hex(input), Hex(ReadFile(dir / "plain/big.bin")));

    // Without blocks the bare envelope of the attached signature is written.
    proc.SetBlockSize(0);
    proc.requests.clear();
    ASSERT_EQ(0, proc.EncryptSignedEnvelopFromFileEx("s", "e", (dir / "big.bin").c_str(), nullptr, nullptr,
                                                     (dir / "env").c_str(), 0));
    // The first request signs the whole file and the second puts that signature into the envelope,
    // so the file holds the marker and the digest of the first request, without a header.
    ASSERT_EQ(2u, proc.requests.size());
    EXPECT_EQ("env:" + Sha256B64(proc.requests[0].data), ReadFile(dir / "env"));
}

}  // namespace
