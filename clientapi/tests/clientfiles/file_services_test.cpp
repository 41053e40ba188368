// File services of the client object: reads, writes through the first-write flag, folders, the block
// plan, the DSign XML wrapper, the certificates of signed data and the file results.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "clientapi/transport/service/BlockPlan.h"
#include "files_fixture.h"

using namespace files_test;

namespace {

// Each test gets its own scratch folder and client object, so settings such as the block size,
// m_iFirstWrite and a leftover m_lErrCode do not carry over from one test to the next.
class FileServicesTest : public ::testing::Test {
protected:
    ScratchDir dir;
    CQivoClientProc proc;
};

TEST_F(FileServicesTest, ReadsAndSizeTests)
{
    WriteFile(dir / "empty", "");
    WriteFile(dir / "k", Pattern(1000));
    std::unique_ptr<unsigned char[]> whole;
    long long size = 0;
    // An empty and a missing file both return 3007. Only m_lErrCode separates them: it stays 0 for
    // the empty file and becomes 3003 for the missing one.
    EXPECT_EQ(3007, proc.ReadWholeFile((dir / "empty").c_str(), whole, &size));
    EXPECT_EQ(0, proc.m_lErrCode);
    EXPECT_EQ(3007, proc.ReadWholeFile((dir / "missing").c_str(), whole, &size));
    EXPECT_EQ(3003, proc.m_lErrCode);
    ASSERT_EQ(0, proc.ReadWholeFile((dir / "k").c_str(), whole, &size));
    EXPECT_EQ(Pattern(1000), Bytes(whole.get(), static_cast<int>(size)));

    unsigned char head[16];
    // On entry size is the room in the buffer, on return it is the size of the whole file. With 16
    // bytes of room and a 1000-byte file, 16 bytes are copied and size becomes 1000, so it must
    // not be used as the count of valid bytes.
    size = 16;
    EXPECT_EQ(0, proc.ReadFileIntoBuffer((dir / "k").c_str(), head, &size));
    EXPECT_EQ(1000, size);
    EXPECT_EQ(Pattern(1000).substr(0, 16), Bytes(head, 16));

    size = 0;
    EXPECT_EQ(3007, proc.GetFileSize((dir / "missing").c_str(), &size));
    EXPECT_EQ(3003, proc.m_lErrCode);
    // A null path also returns 3007, with 3001 in m_lErrCode as the actual reason.
    EXPECT_EQ(3007, proc.GetFileSize(nullptr, &size));
    EXPECT_EQ(3001, proc.m_lErrCode);
}

TEST_F(FileServicesTest, FirstWriteTruncatesLaterWritesAppend)
{
    const std::string out = dir / "out";
    WriteFile(out, "old content that must go");
    // With the flag at 1 the next write replaces the old content, and the writes after it append.
    // A caller must set it to 1 again before starting another output.
    proc.m_iFirstWrite = 1;
    for (const char* piece : {"one", "two", "three"})
        ASSERT_EQ(0, proc.WriteDataToFile(piece, static_cast<long long>(strlen(piece)), out.c_str()));
    EXPECT_EQ("onetwothree", ReadFile(out));
    EXPECT_EQ(3001, proc.WriteDataToFile(nullptr, 1, out.c_str()));
    // WriteDataToFile does not create missing parent folders; the open fails and gives 3005.
    EXPECT_EQ(3005, proc.WriteDataToFile("x", 1, (dir / "no/such/folder/f").c_str()));

    // Code 34 stores the Base64 text as it stands, while code 1 decodes it first. The same "YWJj"
    // therefore lands once as "YWJj" and once as "abc", the second appended to the first.
    proc.m_iFirstWrite = 1;
    ASSERT_EQ(0, proc.WriteBase64DecodedToFile(34, "YWJj", 4, out.c_str(), 1));
    ASSERT_EQ(0, proc.WriteBase64DecodedToFile(1, "YWJj", 4, out.c_str(), 1));
    EXPECT_EQ("YWJjabc", ReadFile(out));
}

TEST_F(FileServicesTest, CreateDirectoriesMakesEveryMissingFolder)
{
    ASSERT_EQ(0, proc.CreateDirectories((dir / "out/a/b").c_str()));
    struct stat st;
    EXPECT_EQ(0, stat((dir / "out/a/b").c_str(), &st));
    // Backslashes separate folders just like slashes, a trailing separator is accepted, and
    // folders that already exist count as success.
    EXPECT_EQ(0, proc.CreateDirectories((dir / "out\\a\\b\\").c_str()));

    // A relative path's first folder is created too.
    const std::string relative = "clientfiles-rel-" + std::to_string(getpid());
    EXPECT_EQ(0, proc.CreateDirectories((relative + "/x").c_str()));
    EXPECT_EQ(0, stat((relative + "/x").c_str(), &st));
    (void)!system(("rm -rf " + relative).c_str());

    // A regular file already standing at the path is an error, unlike an existing folder.
    WriteFile(dir / "plain", "x");
    EXPECT_EQ(3004, proc.CreateDirectories((dir / "plain").c_str()));
    EXPECT_EQ(3001, proc.CreateDirectories(""));
}

TEST_F(FileServicesTest, BlockPlan)
{
    proc.SetBlockSize(1);
    struct Case {
        long long size;
        int chunked;
        long long readSize;
    };
    // A file of exactly one block, 1048576 bytes at block size 1, still goes whole. One byte more
    // switches to blocks, and readSize is then the block size instead of the file size.
    const Case cases[] = {{1048576, 0, 1048576}, {1048577, 1, 1048576}, {5, 0, 5}};
    for (const Case& c : cases) {
        WriteFile(dir / "f", std::string(static_cast<size_t>(c.size), 'x'));
        long long readSize = 0;
        EXPECT_EQ(c.chunked, proc.PlanFileBlocks((dir / "f").c_str(), &readSize));
        EXPECT_EQ(c.readSize, readSize);
    }

    // A 2.5 GiB sparse file: 285 blocks of 9 MiB, or 3012 when it would have to go whole.
    const std::string big = dir / "sparse";
    // truncate needs an existing file, and extending it this way leaves a hole, so the test does
    // not have to write 2.5 GiB.
    WriteFile(big, "");
    ASSERT_EQ(0, truncate(big.c_str(), 2684354560LL));
    proc.SetBlockSize(9);
    long long readSize = 0;
    EXPECT_EQ(1, proc.PlanFileBlocks(big.c_str(), &readSize));
    EXPECT_EQ(0, proc.m_lErrCode);
    EXPECT_EQ(9437184, readSize);
    // 284 full blocks of 9437184 bytes cover 2680160256 bytes; the remaining 4194304 bytes need
    // one more, shorter block.
    EXPECT_EQ(285, BlockPlan::Count(2684354560LL, proc.m_iBlockSize));
    // Block size 0 turns splitting off. The return value 0 then means "whole" as well as "failed",
    // so m_lErrCode has to be checked to notice that the file is too large.
    proc.SetBlockSize(0);
    EXPECT_EQ(0, proc.PlanFileBlocks(big.c_str(), &readSize));
    EXPECT_EQ(3012, proc.m_lErrCode);
}

TEST_F(FileServicesTest, DSignXmlWrapsAndUnwraps)
{
    std::string xml;
    ASSERT_EQ(0, proc.WrapFileAsDSignXml(1, "a.txt", "abc", 3, xml));
    // The comparison is byte for byte, with CRLF line ends and tabs included. Both the name and
    // the content are Base64: "a.txt" becomes "YS50eHQ=" and "abc" becomes "YWJj".
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"GB2312\" standalone=\"no\"?>\r\n<DSign>\r\n\t<File>\r\n\t\t<name>"
              "YS50eHQ=</name>\r\n\t\t<content>YWJj</content>\r\n\t</File>\r\n</DSign>",
              xml);
    std::string name;
    unsigned char* content = nullptr;
    int len = 0;
    ASSERT_EQ(0, proc.UnwrapDSignXml(xml.c_str(), name, &content, &len));
    EXPECT_EQ("a.txt", name);
    EXPECT_EQ("abc", Bytes(content, len));
    std::free(content);
    // A text with a name but no content element is refused.
    EXPECT_EQ(3001, proc.UnwrapDSignXml("<name>YQ==</name>", name, &content, &len));

    // 100 bytes go in 64-character lines.
    ASSERT_EQ(0, proc.WrapFileAsDSignXml(1, "b", Pattern(100).data(), 100, xml));
    EXPECT_NE(std::string::npos, xml.find("\r\n", xml.find("<content>")));
    // In this mode code 3 adds no XML at all: the raw bytes are appended to what the string
    // already holds, so "pre" stays in front.
    proc.m_iEnvelopMode = 2;
    xml = "pre";
    ASSERT_EQ(0, proc.WrapFileAsDSignXml(3, "b", "raw", 3, xml));
    EXPECT_EQ("preraw", xml);
}

// Adds throwaway certificates made by the openssl command. Their keys and PEM files stay in the
// scratch folder, where the signing and encrypting commands pick them up by name.
class SignedDataTest : public FileServicesTest {
protected:
    std::string MakeCert(const std::string& name)
    {
        // The name serves as common name and as file stem. -nodes leaves the key unencrypted, so
        // later commands do not stop for a passphrase.
        Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name +
              " -days 2 -keyout " + (dir / (name + ".key")) + " -out " + (dir / (name + ".pem")) + " 2>/dev/null");
        return Shell("openssl x509 -outform DER -in " + (dir / (name + ".pem")));
    }
    std::string Extract(const std::string& file, int* code)
    {
        // Starts as null, so a call that hands out no buffer yields empty bytes and a free of
        // null, which does nothing.
        unsigned char* out = nullptr;
        int len = 0;
        *code = proc.ExtractSignedDataCertificates(file.c_str(), (dir / "unused").c_str(), &out, &len);
        std::string bytes = Bytes(out, len);
        std::free(out);
        return bytes;
    }
};

TEST_F(SignedDataTest, CertificatesOfSignedDataAsOpensslWritesThem)
{
    const std::string one = MakeCert("one");
    const std::string two = MakeCert("two");
    WriteFile(dir / "data", Pattern(5000));
    const std::string sign = "openssl cms -sign -binary -outform DER -in " + (dir / "data") + " -signer " +
                             (dir / "one.pem") + " -inkey " + (dir / "one.key");
    Shell(sign + " -out " + (dir / "one.p7"));
    Shell(sign + " -certfile " + (dir / "two.pem") + " -out " + (dir / "two.p7"));
    int code = -1;
    EXPECT_EQ(Hex(one), Hex(Extract(dir / "one.p7", &code)));
    EXPECT_EQ(0, code);
    const std::string both = Extract(dir / "two.p7", &code);
    EXPECT_EQ(0, code);
    // The certificates come back as DER encodings joined without separators. Signed data keeps
    // them in a SET, whose order need not follow the command line, so either order is accepted.
    EXPECT_EQ(one.size() + two.size(), both.size());
    EXPECT_TRUE(both == one + two || both == two + one);

    Shell("openssl cms -encrypt -aes128 -outform DER -in " + (dir / "data") + " -out " + (dir / "env.p7") + " " +
          (dir / "one.pem"));
    Shell("openssl cms -sign -outform PEM -in " + (dir / "data") + " -signer " + (dir / "one.pem") + " -inkey " +
          (dir / "one.key") + " -out " + (dir / "pem.p7"));
    // The outer length of the cut copy still announces the 400 missing bytes. The other bad inputs
    // are a valid CMS message of another content type, PEM text instead of DER, and a header with
    // a nine-byte length.
    const std::string whole = ReadFile(dir / "two.p7");
    WriteFile(dir / "cut.p7", whole.substr(0, whole.size() - 400));
    WriteFile(dir / "long.p7", std::string("\x30\x89\x01\x02\x03\x04\x05\x06\x07\x08\x09", 11));
    for (const char* bad : {"env.p7", "pem.p7", "cut.p7", "long.p7"}) {
        SCOPED_TRACE(bad);
        Extract(dir / bad, &code);
        EXPECT_EQ(3001, code);
    }
    // A file that cannot be read has its own code, apart from the 3001 for unusable content.
    Extract(dir / "missing", &code);
    EXPECT_EQ(3812, code);
}

TEST_F(FileServicesTest, GetFileExWritesTheResultUnderItsBaseName)
{
    // Lays out a reply as name and result behind a four-byte head, so the offsets are not zero.
    // For "r.txt" the name starts at 4 and the result at 9. The error code is cleared first
    // because a leftover one makes GetFileEx refuse.
    auto setReply = [this](const std::string& name, const std::string& result) {
        proc.m_lErrCode = 0;
        proc.mstResponse.strMemoryBuffer = "head" + name + result;
        proc.mstResponse.strMemoryBufferLength = static_cast<int>(proc.mstResponse.strMemoryBuffer.size());
        proc.m_ReplyFieldTable.PairOffset(14) = 4;
        proc.m_ReplyFieldTable.PairLength(14) = static_cast<int>(name.size());
        proc.mstResponse.iDataPos = 4 + static_cast<int>(name.size());
        proc.mstResponse.iDataLen = static_cast<int>(result.size());
    };
    // The folder does not exist yet; the first GetFileEx call has to create it.
    const std::string folder = dir / "new/folder";
    struct Case {
        const char* name;
        const char* file;
    };
    // Only the part after the last slash or backslash names the file, so a reply cannot steer the
    // write out of the folder. GetFileNameEx still reports the name exactly as the reply gave it.
    for (const Case& c : {Case{"r.txt", "r.txt"}, Case{"../x", "x"}, Case{"/etc/y", "y"}, Case{"..\\z", "z"}}) {
        setReply(c.name, "content");
        proc.m_iFirstWrite = 1;
        ASSERT_EQ(0, proc.GetFileEx(folder.c_str())) << c.name;
        EXPECT_EQ("content", ReadFile(folder + "/" + c.file));
        char name[32];
        int len = sizeof(name);
        ASSERT_EQ(0, proc.GetFileNameEx(name, &len));
        EXPECT_EQ(c.name, std::string(name, len));
    }
    EXPECT_FALSE(Exists(dir / "new/x"));
    // ".." leaves no usable file name. The failed call leaves its error behind, so the next
    // GetFileEx and GetFileNameEx answer 3010 without a new reply.
    setReply("..", "content");
    EXPECT_EQ(3001, proc.GetFileEx(folder.c_str()));
    EXPECT_EQ(3010, proc.GetFileEx(folder.c_str()));
    EXPECT_EQ(3010, proc.m_lErrCode);
    int len = 0;
    EXPECT_EQ(3010, proc.GetFileNameEx(nullptr, &len));
}

}  // namespace
