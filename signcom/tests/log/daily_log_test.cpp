#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "signcom/log/DailyLog.h"
#include "signcom/tests/helpers/Command.h"
#include "signcom/tests/helpers/LogCapture.h"

namespace fs = std::filesystem;

namespace {

// A copy of the test host in a fresh temporary folder (the folder name may be given).
class HostCopy {
 public:
  explicit HostCopy(const std::string& folderName = "host", const std::string& programName = "host_program")
      : program_(programName) {
    char pattern[] = "/tmp/signcom_log_XXXXXX";
    root_ = mkdtemp(pattern);
    folder_ = root_ + "/" + folderName;
    fs::create_directories(folder_);
    fs::copy_file(SIGNCOM_TEST_HOST_PATH, folder_ + "/" + program_);
  }
  ~HostCopy() { fs::remove_all(root_); }

  // The host's standard output.
  std::string Run(const std::string& arguments) const {
    return signcom_test::CommandOutput("'" + folder_ + "/" + program_ + "' " + arguments);
  }
  const std::string& Folder() const { return folder_; }
  std::vector<std::string> LogFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      std::string name = entry.path().filename();
      if (name.rfind("SignBenchCom_", 0) == 0) names.push_back(name);
    }
    return names;
  }
  std::string ReadLog(const std::string& name) const {
    std::ifstream file(folder_ + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

 private:
  std::string program_;
  std::string root_;
  std::string folder_;
};

// The message of a line "YYYY/MM/DD hh:mm:ss:mmm： message"; false when the prefix differs.
bool MessageOf(const std::string& line, std::string* message) {
  const std::string shape = "0000/00/00 00:00:00:000\xA3\xBA ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
  }
  *message = line.substr(shape.size());
  return true;
}

bool IsLogName(const std::string& name) {
  if (name.size() != 25 || name.rfind("SignBenchCom_", 0) != 0 || name.substr(21) != ".log") return false;
  return name.find_first_not_of("0123456789", 13) == 21;
}

TEST(DailyLogTest, HostWritesTimeStampedLinesBesideItself) {
  HostCopy host;
  EXPECT_EQ(host.Run("log 'first line' '\xC4\xE3\xBA\xC3 100%'"), "0\n0\n");
  std::vector<std::string> files = host.LogFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(IsLogName(files[0])) << files[0];
  std::string bytes = host.ReadLog(files[0]);
  size_t split = bytes.find("\r\n");
  ASSERT_NE(split, std::string::npos);
  std::string message;
  std::string first = bytes.substr(0, split);
  ASSERT_TRUE(MessageOf(first, &message)) << first;
  EXPECT_EQ(message, "first line");
  std::string second = bytes.substr(split + 2);
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ(second.substr(second.size() - 2), "\r\n");
  second.resize(second.size() - 2);
  ASSERT_TRUE(MessageOf(second, &message)) << second;
  EXPECT_EQ(message, "\xC4\xE3\xBA\xC3 100%");  // GBK as given; the text is no format
  // The date in the name is the date of the lines.
  EXPECT_EQ(files[0].substr(13, 4) + "/" + files[0].substr(17, 2) + "/" + files[0].substr(19, 2), first.substr(0, 10));
}

TEST(DailyLogTest, ProgramWhoseGbkNameHoldsABackslashByte) {
  HostCopy host("host", "\xE6\xB7\xBA");  // "淺": 9C 5C in GBK
  EXPECT_EQ(host.Run("log here"), "0\n");
  EXPECT_EQ(host.LogFiles().size(), 1u);
}

TEST(DailyLogTest, LongMessageIsCutWithOneEventLogEntry) {
  HostCopy host;
  std::string message(600, 'm');
  message[510] = 'L';
  message[511] = 'X';
  EXPECT_EQ(host.Run("log " + message), "0\nevent:SignBenchCom|SignBenchCom|WriteToLog _vscprintf str count out\n");
  std::vector<std::string> files = host.LogFiles();
  ASSERT_EQ(files.size(), 1u);
  std::string bytes = host.ReadLog(files[0]);
  std::string line = bytes.substr(0, bytes.size() - 2);
  std::string written;
  ASSERT_TRUE(MessageOf(line, &written));
  EXPECT_EQ(written, message.substr(0, 511));
}

TEST(DailyLogTest, UnopenableFileGoesToTheEventLogOnly) {
  // A folder in the log file's place, and a folder whose name the ANSI code page cannot carry.
  HostCopy blocked;
  std::string today = blocked.Run("log probe");
  std::vector<std::string> files = blocked.LogFiles();
  ASSERT_EQ(files.size(), 1u);
  fs::remove(blocked.Folder() + "/" + files[0]);
  fs::create_directory(blocked.Folder() + "/" + files[0]);
  HostCopy foreign("host_\xF0\x9F\x98\x80");
  const char kOpenFailed[] = "\xE6\x89\x93\xE5\xBC\x80\xE8\xB7\xAF\xE5\xBE\x84\xE5\xA4\xB1\xE8\xB4\xA5";  // UTF-8
  for (const HostCopy* host : {&blocked, &foreign}) {
    EXPECT_EQ(host->Run("log lost"), std::string("-1\nevent:SignBenchCom|SignBenchCom|") + kOpenFailed + "\n");
  }
  EXPECT_TRUE(foreign.LogFiles().empty());
}

TEST(DailyLogTest, MidnightStartsTheNextDaysFile) {
  signcom_test::LogCapture capture;
  capture.Clock().SetUtcMs(capture.Clock().UtcMs() / 86400000 * 86400000 + 86400000 - 50);
  std::string before = signcom::DailyLogPath();
  ASSERT_EQ(signcom::WriteToLog("late %d", 1), 0);
  capture.Clock().Advance(100);
  std::string after = signcom::DailyLogPath();
  ASSERT_NE(before, after);
  ASSERT_EQ(signcom::WriteToLog("early %d", 2), 0);
  auto lines = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  std::string old = lines(before);
  std::string fresh = lines(after);
  ::unlink(before.c_str());
  ::unlink(after.c_str());
  EXPECT_NE(old.find(":950\xA3\xBA late 1\r\n"), std::string::npos) << old;
  EXPECT_EQ(old.find("early"), std::string::npos);
  EXPECT_NE(fresh.find(" 00:00:00:050\xA3\xBA early 2\r\n"), std::string::npos) << fresh;
}

TEST(DailyLogTest, ConcurrentWritersLeaveWholeLines) {
  signcom_test::LogCapture capture;
  const int kLines = 400;
  auto writer = [](char fill) {
    std::string message(300, fill);
    for (int i = 0; i < kLines; ++i) signcom::WriteToLog("%s", message.c_str());
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  std::vector<std::string> messages = capture.Messages();
  ASSERT_EQ(messages.size(), 2u * kLines);
  for (const std::string& message : messages)
    ASSERT_TRUE(message == std::string(300, 'a') || message == std::string(300, 'b')) << message;
}

}  // namespace
