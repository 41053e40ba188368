#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "platform/codepage.h"
#include "service/ServiceLog.h"
#include "service/core/Http.h"
#include "testing/child/PipedChild.h"
#include "testing/helper/FakeHelperServer.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "[time][thread]: " and the rest of the line.
std::string AfterPrefix(const std::string& line) {
  static const std::regex prefix(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\]\[0x[0-9a-f]+\]: )");
  std::smatch match;
  if (!std::regex_search(line, match, prefix)) return "<no prefix> " + line;
  return match.suffix();
}

std::string Expected(int line, const std::string& message, long long code) {
  return std::string(__FILE__) + " [ " + std::to_string(line) + " ]  : " + message + " [ " + std::to_string(code) + " ] ";
}

// One process, one log: the steps run in order.
TEST(ServiceLogTest, FileLayoutAndRotation) {
  char pattern[] = "/tmp/service-log-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  setenv("TOKENSUITE_ROOT", pattern, 1);
  std::string path = ServiceLogPath();
  EXPECT_EQ(path, std::string(pattern) + "/log/TarnCertService.log");

  SERVICE_LOG("before the sink", 0);
  EXPECT_FALSE(std::filesystem::exists(path));

  std::filesystem::create_directories(std::string(pattern) + "/log");
  chmod((std::string(pattern) + "/log").c_str(), 0755);
  std::ofstream(path) << "from an earlier run\n";
  ASSERT_TRUE(InitLog());
  EXPECT_EQ(ReadAll(path), "");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  std::string chinese = platform::WideToMultiByte(CP_ACP, u"子进程结束，回收资源...");
  int first = __LINE__ + 1;
  SERVICE_LOG("service stop soon!", 0);
  SERVICE_LOG(chinese, 1008);
  fakehelper::FakeHelperServer server;
  ASSERT_TRUE(server.Start());
  server.SetBody("{\"v\":1}");
  std::string url = "http://127.0.0.1:" + std::to_string(server.Port());
  PostJson(url, "{}");

  auto lines = Lines(ReadAll(path));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(AfterPrefix(lines[0]), Expected(first, "service stop soon!", 0));
  EXPECT_EQ(AfterPrefix(lines[1]), Expected(first + 1, chinese, 1008));
  EXPECT_EQ(chinese.substr(0, 2), "\xD7\xD3");  // GBK, not UTF-8
  std::string http = AfterPrefix(lines[2]);
  EXPECT_NE(http.find("/core/Http.cpp [ "), std::string::npos) << http;
  EXPECT_NE(http.find(" ]  : url:" + url + ",response:{\"v\":1} [ 0 ] "), std::string::npos) << http;

  // Past 10 MiB the file starts again, empty, under the same name.
  const std::string big(1000, 'x');
  uintmax_t largest = 0;
  bool rotated = false;
  for (int i = 0; i < 11000 && !rotated; ++i) {
    SERVICE_LOG(big, i);
    uintmax_t size = std::filesystem::file_size(path);
    rotated = size < largest;
    largest = std::max(largest, size);
  }
  EXPECT_TRUE(rotated);
  EXPECT_LE(largest, 0xA00000u);
  EXPECT_GT(largest, 0xA00000u - 2000);
  std::filesystem::remove_all(pattern);
}

// A second run of the program (an install or a remove beside the running service) writes the same
// log: what each process writes stays, whatever the other wrote before.
std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return std::string(buf, n > 0 ? n : 0);
}

// Says a command to a writer and reads up to its answer, past what the test framework prints.
bool Done(testchild::PipedChild& writer, const std::string& command) {
  writer.say(command);
  for (std::string line = writer.line(); !line.empty(); line = writer.line())
    if (line == "done") return true;
  return false;
}

TEST(ServiceLogTest, TwoProcessesKeepEachOthersLines) {
  char pattern[] = "/tmp/service-log-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  setenv("TOKENSUITE_ROOT", pattern, 1);
  std::filesystem::create_directories(std::string(pattern) + "/log");
  chmod((std::string(pattern) + "/log").c_str(), 0755);
  const std::vector<std::string> program{SelfPath(), "--gtest_also_run_disabled_tests",
                                         "--gtest_filter=ServiceLogTest.DISABLED_Writer"};
  testchild::PipedChild service(program), remover(program);
  ASSERT_TRUE(Done(service, "init"));
  ASSERT_TRUE(Done(service, "log the service runs"));
  ASSERT_TRUE(Done(remover, "init"));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Done(remover, "log the remover polls " + std::to_string(i)));
  ASSERT_TRUE(Done(service, "log the service stops"));
  ASSERT_TRUE(Done(remover, "log the remover saw the stop"));
  service.finish("end");
  remover.finish("end");

  const std::string text = ReadAll(ServiceLogPath());
  EXPECT_EQ(text.find('\0'), std::string::npos);
  for (const std::string message : {"the remover polls 0", "the remover polls 4", "the service stops",
                                    "the remover saw the stop"})
    EXPECT_NE(text.find(" : " + message + " [ 0 ] \n"), std::string::npos) << message << " is lost:\n" << text;
  std::filesystem::remove_all(pattern);
}

// The writer of the test above, run as a program of its own: "init" sets the log up, "log TEXT"
// writes a line, "end" ends; each answers "done".
TEST(ServiceLogTest, DISABLED_Writer) {
  for (std::string command; std::getline(std::cin, command) && command != "end";) {
    if (command == "init") InitLog();
    if (command.rfind("log ", 0) == 0) SERVICE_LOG(command.substr(4), 0);
    std::cout << "done" << std::endl;
  }
}

}  // namespace
