/*
 * Exercises the Windows-style file calls on real files: what a handle allows, how each creation
 * disposition answers, and which handles have a descriptor behind them. The fixture gives each
 * test a new folder under /tmp and removes it afterwards. Failures are checked through the return
 * value and, in most places, the last error, which has to be read before another platform call can
 * change it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include <cstdlib>

#include "platform/fileapi.h"

namespace {

class FileApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fileapi-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }
  // Widens byte by byte, which is right for ASCII names only.
  std::u16string Wide(const std::string& name) {
    std::string path = folder_ + "/" + name;
    return std::u16string(path.begin(), path.end());
  }
  std::string folder_;
};

TEST_F(FileApiTest, WriteThenReadBackThroughHandles) {
  HANDLE file = CreateFileW(Wide("a.bin").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS reports success here because the file is new; over an existing file it also
  // opens but leaves ERROR_ALREADY_EXISTS, as the dispositions test shows.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  file = CreateFileW(Wide("a.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "hello");
  // The handle was opened with GENERIC_READ alone, so the write is refused although the file
  // itself could be written.
  EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
  EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FileApiTest, DispositionsAnswerAsOnWindows) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS},      {CREATE_NEW, true, false, ERROR_FILE_EXISTS},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS}, {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS},     {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND}, {99, false, false, ERROR_INVALID_PARAMETER},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each row gets its own name, f0, f1 and so on, so a file made by one row can't change whether
    // the next one finds its file.
    std::u16string path = Wide("f" + std::to_string(n++));
    if (c.exists) CloseHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.disposition;
    // A row that expects ERROR_SUCCESS also fails on an ERROR_ALREADY_EXISTS left over from the
    // row before.
    EXPECT_EQ(GetLastError(), c.error) << c.disposition;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA(folder_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FileApiTest, OnlyFileHandlesCarryADescriptor) {
  EXPECT_EQ(platform::FileDescriptor(nullptr), -1);
  EXPECT_EQ(platform::FileDescriptor(INVALID_HANDLE_VALUE), -1);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(platform::FileDescriptor(event), -1);
  CloseHandle(event);
  // Only the number is wrapped and read back; nothing is read, written or closed through
  // descriptor 7.
  EXPECT_EQ(platform::FileDescriptor(platform::FileHandleFromDescriptor(7)), 7);
  // The event is closed by now, so the write gets a handle that is no longer open.
  EXPECT_FALSE(WriteFile(event, "x", 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
