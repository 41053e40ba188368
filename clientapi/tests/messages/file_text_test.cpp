// Text, path and file helpers of the service clients.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "clientapi/codec/fileutil/QivoFileText.h"

namespace {

// Checks QivoFileText by fixed return codes, byte counts and output strings. The path and charset
// tests need no disk and run as plain tests, while the size and read test uses this fixture. Each
// fixture run writes into a temp directory named after the process id, so parallel test processes
// don't share files, and the directory is deleted afterwards.
class FileTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              ("qivo_file_text_" + std::to_string(static_cast<long>(::getpid())));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overloads keep teardown from throwing when a test never created ro.bin.
        std::filesystem::permissions(dir / "ro.bin", std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir, ec);
    }
    std::string Write(const char* name, const std::string& content)
    {
        std::string path = (dir / name).string();
        // The stream is a temporary, so the file is flushed and closed before the path is
        // returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::filesystem::path dir;
};

}  // namespace

TEST(FileText, FileNameOfPath)
{
    // A forward slash takes precedence: the first path is cut after "docs/" and keeps its later
    // backslash. Backslashes separate only in the path without a slash.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\docs/sub\\file.pdf", "sub\\file.pdf"},
        {"/tmp/a/b.txt", "b.txt"},
        {"C:\\x\\y.doc", "y.doc"},
    };
    for (const auto& c : cases) {
        std::string out;
        QivoFileText::GetFileName(c.first, out);
        EXPECT_EQ(out, c.second) << c.first;
    }
    std::string out;
    QivoFileText::GetFileName("bare.pdf", out);
    EXPECT_EQ(out, "");
    // Without a separator the output isn't written, so callers must clear it themselves.
    out = "kept";
    QivoFileText::GetFileName("bare.pdf", out);
    EXPECT_EQ(out, "kept");
}

TEST(FileText, CharsetConversions)
{
    QivoFileText plain("default");
    std::string out;
    EXPECT_EQ(plain.Utf8ToLocal("\xe4\xb8\xad", out), 3);
    EXPECT_EQ(out, "\xe4\xb8\xad");
    EXPECT_EQ(plain.LocalToUtf8("\xd6\xd0", out), 2);
    EXPECT_EQ(out, "\xd6\xd0");

    QivoFileText utf8("UTF-8");
    // The return value counts output bytes: one ASCII byte plus a three-byte character becomes 1 +
    // 2 = 3 in GBK.
    EXPECT_EQ(utf8.Utf8ToLocal("a\xe4\xb8\xad", out), 3);
    EXPECT_EQ(out, "a\xd6\xd0");  // GBK
    EXPECT_EQ(utf8.LocalToUtf8("a\xd6\xd0", out), 4);
    EXPECT_EQ(out, "a\xe4\xb8\xad");
    EXPECT_TRUE(QivoFileText::AnsiToUtf8("\xd6\xd0", out));
    EXPECT_EQ(out, "\xe4\xb8\xad");
}

TEST_F(FileTextTest, FileSizeCodes)
{
    QivoFileText files("UTF-8");
    long long size = -1;
    EXPECT_EQ(files.GetFileSize("", &size), 3001);
    EXPECT_EQ(files.GetFileSize((dir / "missing").string(), &size), 3003);
    EXPECT_EQ(files.GetFileSize(Write("empty.bin", ""), &size), 3007);
    // Resetting to -1 proves that the 5 comes from this call.
    size = -1;
    EXPECT_EQ(files.GetFileSize(Write("five.bin", "12345"), &size), 0);
    EXPECT_EQ(size, 5);

    std::vector<BYTE> content;
    EXPECT_EQ(files.ReadFileBlock((dir / "five.bin").string(), content, &size), 0);
    EXPECT_EQ(std::string(content.begin(), content.end()), "12345");
    EXPECT_EQ(files.ReadFileBlock((dir / "empty.bin").string(), content, &size), 3007);

    const std::string ro = Write("ro.bin", "abc");
    std::filesystem::permissions(ro, std::filesystem::perms::owner_read);
    if (::geteuid() != 0) {  // root opens a read-only file for update anyway
        EXPECT_EQ(files.GetFileSize(ro, &size), 3005);
    }
}
