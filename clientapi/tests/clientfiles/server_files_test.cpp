// Local DES-EDE3-CBC operations on server files, checked with openssl enc, and the group file made by
// a python3-cryptography script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clientapi/client/LocalCipherCodes.h"
#include "files_fixture.h"

using namespace files_test;

namespace {

// Checks the client's local DES-EDE3-CBC file operations against independent tools, with no server
// involved. Single files go through the openssl command in both directions, and group files are
// built by a Python script and then decrypted by the client. Both sides must use the same key: the
// client gets this whole string, openssl the hex of its first 24 bytes, and the script has those
// 24 characters written out, so a change here needs one there. GroupFileTest extends the plain
// fixture and writes the script in SetUp, before Make can run it.
const char kKey[] = "0123456789abcdefghijklmnopqrstuvwxyz";   // the cipher takes the first 24 bytes

// Runs openssl with direction "-e" or "-d". With -K and -iv openssl uses the key bytes as given,
// without a salt or a password derivation, so its output is bare cipher text like the client's. On
// failure the returned text differs from the expected content and the comparison shows it.
std::string OpensslDes3(const std::string& direction, const std::string& in, const std::string& out)
{
    const std::string keyHex = Hex(std::string(kKey, 24));
    int status = -1;
    Shell("openssl enc " + direction + " -des-ede3-cbc -K " + keyHex + " -iv 0000000000000000 -in " + in + " -out " +
              out + " 2>&1",
          &status);
    return status == 0 ? ReadFile(out) : std::string("openssl failed");
}

std::string Sha256(const std::string& path)
{
    // With -r openssl prints the digest before the file name, and a SHA-256 digest is 64 hex
    // digits. Hashing lets the large files be compared without loading them into the test.
    return Shell("openssl dgst -sha256 -r " + path + " | cut -c1-64");
}

class ServerFilesTest : public ::testing::Test {
protected:
    ScratchDir dir;
    CQivoClientProc proc;
};

TEST_F(ServerFilesTest, EncryptionDecryptsWithOpensslAndBack)
{
    for (size_t size : {size_t(1), size_t(20), size_t(100000)}) {
        SCOPED_TRACE(size);
        const std::string plain = Pattern(size, static_cast<unsigned>(size));
        WriteFile(dir / "in", plain);
        // The output path already holds a longer file than the smallest results, so leftover bytes
        // would show in the size check.
        WriteFile(dir / "enc", "stale bytes that the first write removes");
        ASSERT_EQ(0, proc.SymmEncryptFromServerFile(kKey, (dir / "in").c_str(), nullptr, nullptr, (dir / "enc").c_str()));
        // The padding adds 1 to 8 bytes, a whole block when the size is already a multiple of 8: 1
        // becomes 8, 20 becomes 24 and 100000 becomes 100008.
        EXPECT_EQ((size / 8 + 1) * 8, ReadFile(dir / "enc").size());
        EXPECT_EQ(Hex(plain), Hex(OpensslDes3("-d", dir / "enc", dir / "check")));

        // The other direction: openssl encrypts and the client decrypts, so a mistake shared by
        // the client's two functions cannot cancel itself out.
        OpensslDes3("-e", dir / "in", dir / "ossl");
        ASSERT_EQ(0, proc.SymmDecryptFromServerFile(kKey, (dir / "ossl").c_str(), nullptr, nullptr, (dir / "dec").c_str()));
        EXPECT_EQ(Hex(plain), Hex(ReadFile(dir / "dec")));
    }
}

TEST_F(ServerFilesTest, LargeFileWithBlockSizeZeroStreams)
{
    // More than one stream update may take (a piece more), so the file must go in pieces.
    const std::string in = dir / "big";
    // The size follows the constant, so the input stays 4 MiB above the limit of one update if
    // that limit changes.
    Shell("head -c " + std::to_string(kLocalCipherMaxPiece + (4 << 20)) + " /dev/urandom > " + in);
    proc.SetBlockSize(0);
    ASSERT_EQ(0, proc.SymmEncryptFromServerFile(kKey, in.c_str(), nullptr, nullptr, (dir / "enc").c_str()));
    OpensslDes3("-d", dir / "enc", dir / "check");
    EXPECT_EQ(Sha256(in), Sha256(dir / "check"));
    ASSERT_EQ(0, proc.SymmDecryptFromServerFile(kKey, (dir / "enc").c_str(), nullptr, nullptr, (dir / "dec").c_str()));
    EXPECT_EQ(Sha256(in), Sha256(dir / "dec"));
}

TEST_F(ServerFilesTest, RefusedInputs)
{
    WriteFile(dir / "empty", "");
    WriteFile(dir / "in", Pattern(20));
    WriteFile(dir / "odd", Pattern(20));
    const std::string out = dir / "out";
    // Each refusal has its code: 3007 for an empty input file, 3006 for an empty input path, 3011
    // for an empty output path, and 3001 for a key under 24 bytes or cipher text that is not a
    // multiple of 8.
    EXPECT_EQ(3007, proc.SymmEncryptFromServerFile(kKey, (dir / "empty").c_str(), nullptr, nullptr, out.c_str()));
    EXPECT_EQ(3006, proc.SymmEncryptFromServerFile(kKey, "", nullptr, nullptr, out.c_str()));
    EXPECT_EQ(3011, proc.SymmEncryptFromServerFile(kKey, (dir / "in").c_str(), nullptr, nullptr, ""));
    // 23 bytes, one short of what the cipher takes.
    const std::string shortKey(kKey, 23);
    EXPECT_EQ(3001, proc.SymmEncryptFromServerFile(shortKey.c_str(), (dir / "in").c_str(), nullptr, nullptr, out.c_str()));
    EXPECT_EQ(3001, proc.SymmDecryptFromServerFile(shortKey.c_str(), (dir / "in").c_str(), nullptr, nullptr, out.c_str()));
    EXPECT_EQ(3001, proc.SymmDecryptFromServerFile(kKey, (dir / "odd").c_str(), nullptr, nullptr, out.c_str()));
    // Stands before the wrong-key case, because only the refusals above are required to leave no
    // output file.
    EXPECT_FALSE(Exists(out));

    // A wrong key shows as a bad padding at the end.
    OpensslDes3("-e", dir / "in", dir / "enc");
    std::string otherKey(kKey);
    // DES ignores the lowest bit of each key byte. '0' and 'X' differ in other bits too, while '1'
    // in place of '0' would give the same effective key and decrypt without error.
    otherKey[0] = 'X';
    // The constant is above the largest int, so the cast gives the negative value that the int
    // result is compared with.
    EXPECT_EQ(static_cast<int>(0xA2A0020D),
              proc.SymmDecryptFromServerFile(otherKey.c_str(), (dir / "enc").c_str(), nullptr, nullptr, out.c_str()));
}

// The group file: "*" + block size + count, then length-prefixed Base64 records of DES3 cipher text of
// DSign XML documents. Arguments: output path, then name/content-file pairs; a header override may
// follow as HEADER=<16 chars> and a record length override as LEN=<8 chars> (for the first record).
const char kGroupScript[] = R"PY(
import base64, sys
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
from cryptography.hazmat.primitives.ciphers import Cipher, modes
from cryptography.hazmat.primitives import padding
key = b"0123456789abcdefghijklmn"
out, rest = sys.argv[1], sys.argv[2:]
header = None
first_len = None
pairs = []
for a in rest:
    if a.startswith("HEADER="): header = a[7:]
    elif a.startswith("LEN="): first_len = a[4:]
    else: pairs.append(a)
records = []
for i in range(0, len(pairs), 2):
    name, content = pairs[i].encode(), open(pairs[i + 1], "rb").read()
    xml = (b'<?xml version="1.0" encoding="GB2312" standalone="no"?>\r\n<DSign>\r\n\t<File>\r\n\t\t<name>'
           + base64.b64encode(name) + b'</name>\r\n\t\t<content>' + base64.b64encode(content)
           + b'</content>\r\n\t</File>\r\n</DSign>')
    p = padding.PKCS7(64).padder()
    data = p.update(xml) + p.finalize()
    e = Cipher(TripleDES(key), modes.CBC(b"\0" * 8)).encryptor()
    records.append(base64.b64encode(e.update(data) + e.finalize()))
body = (header or "*%07d%08d" % (1048576, len(records))).encode()
for i, r in enumerate(records):
    body += (first_len if (i == 0 and first_len) else "%08d" % len(r)).encode() + r
open(out, "wb").write(body)
)PY";

// Needs python3 with the cryptography package. Make always writes the same group path and the same
// content files c0, c1 and so on, so a group must be used or read before the next Make.
class GroupFileTest : public ServerFilesTest {
protected:
    void SetUp() override { WriteFile(dir / "make.py", kGroupScript); }
    // Makes the group file from name/content pairs and extra script arguments.
    std::string Make(const std::vector<std::pair<std::string, std::string>>& files, const std::string& extra = "")
    {
        std::string args;
        int i = 0;
        for (const auto& f : files) {
            const std::string content = dir / ("c" + std::to_string(i++));
            WriteFile(content, f.second);
            // The name goes to the shell in single quotes and so must not contain one. The content
            // goes through a file, so it may hold any bytes, zero bytes included, which an
            // argument could not carry.
            args += " '" + f.first + "' " + content;
        }
        const std::string group = dir / "group";
        int status = -1;
        // -W ignore silences Python warnings such as the deprecation of TripleDES.
        Shell("python3 -W ignore " + (dir / "make.py") + " " + group + args + " " + extra, &status);
        EXPECT_EQ(0, status);
        return group;
    }
    int Decrypt(const std::string& group, const std::string& folder)
    {
        return proc.SymmDecryptGroupFromServerFile(kKey, group.c_str(), nullptr, nullptr, folder.c_str());
    }
};

TEST_F(GroupFileTest, BlocksLandInTheirFilesUnderBaseNames)
{
    const std::string folder = dir / "out/nested";
    mkdir((dir / "out").c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    WriteFile(folder + "/b.bin", "old content of b");
    const std::string a1 = Pattern(3000, 1), a2 = Pattern(10, 2), b = Pattern(700, 3);
    // The two a.txt blocks have b.bin between them, so the second must be appended to a file that
    // is no longer the latest one written.
    const std::string group = Make({{"a.txt", a1}, {"b.bin", b}, {"a.txt", a2}, {"../x", "X"}, {"/etc/y", "Y"}});
    ASSERT_EQ(0, Decrypt(group, folder));
    EXPECT_EQ(Hex(a1 + a2), Hex(ReadFile(folder + "/a.txt")));
    // The old content is gone: the first block for a name replaces an existing file, and later
    // blocks of the same call add to it.
    EXPECT_EQ(Hex(b), Hex(ReadFile(folder + "/b.bin")));
    EXPECT_EQ("X", ReadFile(folder + "/x"));
    EXPECT_EQ("Y", ReadFile(folder + "/y"));
    // The place where "../x" would land if it were joined to out/nested unchanged.
    EXPECT_FALSE(Exists(dir / "out/x"));

    // Every missing folder level is created.
    ASSERT_EQ(0, Decrypt(group, dir / "p/q/r"));
    EXPECT_EQ(Hex(b), Hex(ReadFile(dir / "p/q/r/b.bin")));
}

TEST_F(GroupFileTest, BrokenGroupFilesGive3012)
{
    const std::string folder = dir / "out";
    // The first header is well formed but counts zero records; the two lengths are a negative
    // number and one ending in a letter. Each replaces a single field and leaves the rest of the
    // group file intact.
    const std::string cases[] = {"HEADER=*000000100000000", "LEN=-0000001", "LEN=0000012a"};
    for (const std::string& extra : cases) {
        SCOPED_TRACE(extra);
        EXPECT_EQ(3012, Decrypt(Make({{"a", "abc"}}, extra), folder));
    }
    const std::string whole = ReadFile(Make({{"a", "abc"}, {"b", "def"}}));
    // Dropping 5 bytes ends the file inside the second record, so its length prefix promises more
    // than is left.
    WriteFile(dir / "cut", whole.substr(0, whole.size() - 5));
    EXPECT_EQ(3012, Decrypt(dir / "cut", folder));
    // Here the file is well formed and decrypts, but the name inside cannot be used, hence 3001
    // and not 3012.
    EXPECT_EQ(3001, Decrypt(Make({{"..", "abc"}}), folder));
    EXPECT_EQ(3011, proc.SymmDecryptGroupFromServerFile(kKey, (dir / "cut").c_str(), nullptr, nullptr, ""));
}

}  // namespace
