/*
 * Checks from outside how the service keeps a helper process running: it starts one when none is
 * there, replaces one that fails to answer, and tries again when the launch fails. The port and
 * the helper configuration are written before Spawn, and the tests then poll the helper's event
 * records and the service log until the expected entries appear.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "ServiceProgramTest.h"
#include "testing/helper/HelperEvents.h"

namespace {

const char kProbeBody[] = "{\"active\":\"CertInfo\", \"name\" : \"GetOCXVersion\"}";

class WatchProgramTest : public ServiceProgramTest {
 protected:
  // A helper started by the user (not by the service), from the service's folder.
  pid_t StartUserHelper() {
    // This pid is not entered in spawned_, so the calling test has to reap it.
    pid_t pid = fork();
    if (pid == 0) {
      std::string program = bin_ + "/TarnCertComProcess.exe";
      execl(program.c_str(), "TarnCertComProcess.exe", nullptr);
      _exit(127);
    }
    return pid;
  }

  void StopService(pid_t service) {
    kill(service, SIGTERM);
    int status = WaitExit(service);
    EXPECT_EQ(status, 0);
    if (status != 0)
      for (const auto& message : Messages()) ADD_FAILURE() << message;
    for (pid_t helper : HelperStarts()) EXPECT_FALSE(Alive(helper)) << helper;
  }

  size_t CountMessages(const std::string& message) {
    auto messages = Messages();
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
  }
};

TEST_F(WatchProgramTest, AnAbsentHelperIsStartedAndStartedAgainAfterItExits) {
  WriteSession();
  PickProbePort();
  WriteHelperConf("answer", 300);
  pid_t service = Spawn({}, true);
  ASSERT_TRUE(WaitFor([&] { return HelperStarts().size() >= 2; })) << HelperEvents().size();
  auto starts = HelperStarts();
  EXPECT_NE(starts[0], starts[1]);
  EXPECT_GE(CountMessages(Gbk(u"子进程结束，回收资源...") + " [0]"), 1u);
  StopService(service);
}

TEST_F(WatchProgramTest, AHelperThatGivesNoAnswerIsKilledAndReplaced) {
  for (const char* mode : {"empty", "500", "stall"}) {
    SCOPED_TRACE(mode);
    // Clears the previous mode's records, so the counts below start from zero.
    std::filesystem::remove(bin_ + "/" + fakehelper::kHelperEventsFile);
    WriteSession();
    PickProbePort();
    WriteHelperConf(mode);
    pid_t user = StartUserHelper();
    // The user's helper must be recorded before the service starts, or the service could find none
    // and launch its own.
    ASSERT_TRUE(WaitFor([&] { return HelperStarts().size() == 1; }));
    pid_t service = Spawn({}, true);
    bool replaced = WaitFor([&] { return HelperStarts().size() >= 2; });
    if (!replaced)
      for (const auto& message : Messages()) ADD_FAILURE() << message;
    ASSERT_TRUE(replaced) << "no replacement";
    auto events = HelperEvents();
    EXPECT_EQ(events[1], std::string("request ") + kProbeBody);
    // The killed helper stays a zombie until the waitpid below, and Alive already counts that as
    // ended.
    EXPECT_TRUE(WaitFor([&] { return !Alive(user); })) << "the silent helper still runs";
    StopService(service);
    waitpid(user, nullptr, 0);
  }
}

TEST_F(WatchProgramTest, WithoutAConsoleSessionTheLaunchFailureRepeats) {
  // The empty folder stands for a machine without a console session; 1008 is the Windows code for
  // a missing token, and three of them show that the launch is retried.
  std::filesystem::create_directories(root_ + "/run/systemd/sessions");
  PickProbePort();
  WriteHelperConf("answer");
  pid_t service = Spawn({}, true);
  ASSERT_TRUE(WaitFor([&] { return CountMessages("WTSQueryUserToken %d [1008]") >= 3; }));
  EXPECT_TRUE(HelperStarts().empty());
  StopService(service);
}

}  // namespace
