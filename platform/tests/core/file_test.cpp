/*
 * Checks file handles by comparing what the platform calls do with what the standard library sees
 * on disk. The fixture owns a temporary folder, and files are prepared or read back through C++
 * streams so that the calls under test don't vouch for themselves. A last test covers message
 * boxes, which answer at once and leave their text in the debug output.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/debug.h"
#include "platform/fileapi.h"
#include "platform/lasterror.h"
#include "platform/window.h"

namespace {

class FileHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/file_test_XXXXXX";
    // mkdtemp fills in the X's in place, so pattern holds the real name afterwards.
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::u16string Path(const std::string& name) {
    std::string path = dir_ + "/" + name;
    return std::u16string(path.begin(), path.end());
  }
  // A file that can't be opened reads as empty text, the same as an empty file.
  std::string Content(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string dir_;
};

TEST_F(FileHandles, CreateAlwaysWritesAnOwnerOnlyFileAnew) {
  // The second text is shorter on purpose: without truncation the file would read "secondand
  // longer".
  for (const char* text : {"first and longer", "second"}) {
    HANDLE file = CreateFileW(Path("dump.dmp").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr));
    EXPECT_EQ(strlen(text), written);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(text, Content("dump.dmp"));
  }
  // Set by the second CreateFileW; the write and the close after it must leave the last error
  // alone.
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  struct stat info {};
  ASSERT_EQ(0, stat((dir_ + "/dump.dmp").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST_F(FileHandles, OpenExistingReadsAndRefusals) {
  std::ofstream(dir_ + "/in.txt") << "abc";
  HANDLE file = CreateFileW(Path("in.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  char buffer[8] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
  // Asking for 8 bytes of a 3-byte file succeeds, and only the count tells how much of the buffer
  // is filled.
  EXPECT_EQ(3u, read);
  EXPECT_FALSE(WriteFile(file, "x", 1, &read, nullptr));
  CloseHandle(file);

  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(Path("missing").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  // CREATE_NEW refuses because in.txt is already there.
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(Path("in.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(nullptr, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(Path("x").c_str(), GENERIC_WRITE, 0, nullptr, 99, 0, nullptr));
  DWORD written = 0;
  // A made-up handle value has to be turned down with an error, not followed as a pointer.
  EXPECT_FALSE(WriteFile(reinterpret_cast<HANDLE>(0x7777), "x", 1, &written, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST(MessageBoxes, AnsiBoxIsRecordedAndAnswersOk) {
  platform::ClearDebugOutput();
  EXPECT_EQ(IDOK, MessageBoxA(nullptr, "initialize config false!", "", MB_OK));
  // A null caption is recorded as "Error", and the GBK message as UTF-8.
  EXPECT_EQ(IDOK, MessageBoxA(nullptr, "\xD6\xD0\xCE\xC4", nullptr, MB_OK));  // GBK
  std::vector<std::string> expected = {"MessageBox [] initialize config false!", "MessageBox [Error] \xE4\xB8\xAD\xE6\x96\x87"};
  EXPECT_EQ(expected, platform::DebugOutput());
  platform::ClearDebugOutput();
}

}  // namespace
