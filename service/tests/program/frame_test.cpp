/*
 * Drives the service program through its command line and its managed life, then checks the traces
 * it leaves: the unit file, the log, the debug file and the notify messages. Some expected log
 * texts keep placeholders such as %s, because the log holds the format text with its code beside
 * it. Messages are read again after each run of interest, since a later console run can begin the
 * log anew.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ServiceProgramTest.h"
#include "platform/winsvc.h"

namespace {

bool Has(const std::vector<std::string>& messages, const std::string& message) {
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// Gives an empty string when the unit file is absent, which the tests use as proof of removal.
std::string Unit(const std::string& root) {
  std::ifstream in(root + "/etc/systemd/system/TarnCertComService.service");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FrameTest : public ServiceProgramTest {};

TEST_F(FrameTest, InstallReplacesAndRemoveDeletes) {
  EXPECT_EQ(Run({"-install"}), 0);
  std::string unit = Unit(root_);
  EXPECT_NE(unit.find("ExecStart=\"" + bin_ + "/TarnCertService\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Description=塔恩CA栎枢支持谷歌浏览器的服务\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Type=notify\nExecStart"), std::string::npos) << unit;
  EXPECT_TRUE(std::filesystem::is_symlink(root_ + "/etc/systemd/system/multi-user.target.wants/TarnCertComService.service"));
  auto messages = Messages();
  // 1060 is the Windows code for a service that does not exist: the install looks for an old one
  // to replace and finds none.
  EXPECT_TRUE(Has(messages, "OpenService failed w/err 0x%08lx\n [1060]"));
  EXPECT_TRUE(Has(messages, "%s is installed.\n [0]"));
  EXPECT_TRUE(Has(messages, "Service:_tmain install [0]"));

  // Another prefix and other letter case must select the same command. This time an old service
  // exists, so it is removed first, and the new unit text must equal the old.
  EXPECT_EQ(Run({"/INSTALL"}), 0);
  messages = Messages();
  EXPECT_TRUE(Has(messages, "%s is removed.\n [0]"));
  EXPECT_TRUE(Has(messages, "%s is installed.\n [0]"));
  EXPECT_EQ(Unit(root_), unit);

  EXPECT_EQ(Run({"-ReMoVe"}), 0);
  EXPECT_EQ(Unit(root_), "");
  EXPECT_TRUE(Has(Messages(), "Service:_tmain remove [0]"));
  // Removing an absent service is logged with 1060 but still ends with status 0.
  EXPECT_EQ(Run({"-remove"}), 0);
  EXPECT_TRUE(Has(Messages(), "OpenService failed w/err 0x%08lx\n [1060]"));

  EXPECT_EQ(Run({"-start"}), 0);
  // Earlier runs logged lines, so an empty text shows that the log was begun anew. As LogText also
  // gives an empty string for a missing file, the stat below is what proves that the file exists.
  EXPECT_EQ(LogText(), "");
  struct stat info;
  ASSERT_EQ(stat((root_ + "/log/TarnCertService.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(FrameTest, StartedFromAConsoleItFailsWith1063) {
  EXPECT_EQ(Run({}), 0);
  auto messages = Messages();
  // 1063 is the Windows code for a process that was not started by the service manager; the debug
  // file shows the same number in hex, 4 * 256 + 39 = 0x427.
  EXPECT_TRUE(Has(messages, "RunInternal error, err code : %s [1063]"));
  EXPECT_TRUE(Has(messages, Gbk(u"服务运行失败") + " [0]"));
  EXPECT_NE(DebugText().find("0x427\n"), std::string::npos) << DebugText();
}

TEST_F(FrameTest, LogIsNotOpenedThroughALinkOrAnOpenFolder) {
  std::filesystem::create_directories(root_ + "/log");
  // The mode is set outright because the umask affects new folders; in this half only the link
  // stands in the way of the log.
  chmod((root_ + "/log").c_str(), 0755);
  std::string victim = dir_ + "/victim";
  std::ofstream(victim) << "keep me";
  std::filesystem::create_symlink(victim, root_ + "/log/TarnCertService.log");
  EXPECT_EQ(Run({"-install"}), 0);
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");

  // Removes the link, not its target. The exists call below follows links, so a link left here
  // would make that check fail.
  std::filesystem::remove(root_ + "/log/TarnCertService.log");
  chmod((root_ + "/log").c_str(), 0777);
  EXPECT_EQ(Run({"-install"}), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/log/TarnCertService.log"));
}

TEST_F(FrameTest, ManagedRunReportsStatusAndStopsOnSigterm) {
  WriteSession();
  PickProbePort();
  WriteHelperConf("answer");
  ASSERT_EQ(Run({"-install"}), 0);
  pid_t service = Spawn({}, true);
  EXPECT_EQ(NextNotify(60000), "STATUS=START_PENDING checkpoint 1");
  EXPECT_EQ(NextNotify(60000), "READY=1\nSTATUS=RUNNING");
  ASSERT_TRUE(WaitFor([&] { return !HelperStarts().empty(); })) << "no helper started";

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE handle = OpenServiceW(manager, u"TarnCertComService", SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(handle, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

  // A second service instance returns at once and leaves the first one's log alone.
  std::string log = LogText();
  EXPECT_EQ(WaitExit(Spawn({}, true)), 0);
  EXPECT_EQ(LogText().substr(0, log.size()), log);
  EXPECT_NE(LogText().find("TarnCertComService server had exist"), 0u);

  kill(service, SIGTERM);
  EXPECT_EQ(NextNotify(60000), "STOPPING=1\nSTATUS=STOP_PENDING checkpoint 2");
  EXPECT_EQ(NextNotify(60000), "STATUS=STOPPED");
  EXPECT_EQ(WaitExit(service), 0);
  ASSERT_TRUE(QueryServiceStatus(handle, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  CloseServiceHandle(handle);
  CloseServiceHandle(manager);

  for (pid_t helper : HelperStarts()) EXPECT_FALSE(Alive(helper)) << helper;
  std::vector<std::string> stopLines;
  // The prefix picks out the lines of the stop sequence; comparing the whole list also checks
  // their order and that none repeats.
  for (const auto& entry : LogEntries())
    if (entry.message.rfind("service ", 0) == 0) stopLines.push_back(entry.message);
  EXPECT_EQ(stopLines, (std::vector<std::string>{"service stop soon!", "service TerminateProcess!",
                                                 "service thread stop soon!", "service thread stop!",
                                                 "service stop over!"}));
  std::string events = DebugText();
  EXPECT_NE(events.find("[TarnCertComService] information 0: TarnCertComService CTarnCertService in OnStart"),
            std::string::npos);
  EXPECT_NE(events.find("information 0: TarnCertComService " + bin_ + "\n"), std::string::npos);
  EXPECT_NE(events.find("information 0: TarnCertComService CTarnCertService in OnStop"), std::string::npos);
}

TEST_F(FrameTest, RemoveStopsTheRunningInstance) {
  WriteSession();
  PickProbePort();
  WriteHelperConf("answer");
  ASSERT_EQ(Run({"-install"}), 0);
  pid_t service = Spawn({}, true);
  ASSERT_TRUE(WaitFor([&] { return !HelperStarts().empty(); }));
  EXPECT_EQ(Run({"-remove"}), 0);
  // The test sends no signal itself, so the remove command has to end the service; status 0 rules
  // out death by a signal, which WaitExit reports as more than 128.
  EXPECT_EQ(WaitExit(service), 0);
  auto messages = Messages();
  EXPECT_TRUE(Has(messages, "Stopping %s. [0]"));
  EXPECT_TRUE(Has(messages, "\n%s is stopped.\n [0]"));
  EXPECT_TRUE(Has(messages, "%s is removed.\n [0]"));
  EXPECT_EQ(Unit(root_), "");
  for (pid_t helper : HelperStarts()) EXPECT_FALSE(Alive(helper)) << helper;
}

}  // namespace
