// Runs TarnCertService from a private folder (with a blank in its name) beside the helper double,
// under a private configuration root, and plays the service manager: INVOCATION_ID, a NOTIFY_SOCKET
// it reads, and SIGTERM to stop.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct LogEntry {
  std::string source;  // file name of the logging statement
  std::string message;
  long long code;
};

class ServiceProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the program; asService adds the manager's environment and virtual time, and a console
  // run gets a login session (XDG_SESSION_ID).
  pid_t Spawn(const std::vector<std::string>& args, bool asService);
  // Runs the program as from a console and returns its exit status.
  int Run(const std::vector<std::string>& args);
  // The exit status once the program ends; -1 when it still runs at the deadline.
  int WaitExit(pid_t pid);

  // The console session of the user running the tests.
  void WriteSession();
  void WriteHelperConf(const std::string& mode, int exitAfterMs = 0);
  // An unused loopback port, stored as the ProbePort setting and in the helper's configuration.
  int PickProbePort();

  std::string LogText() const;
  std::vector<LogEntry> LogEntries() const;
  std::vector<std::string> Messages() const;
  std::vector<std::string> HelperEvents() const;
  std::vector<pid_t> HelperStarts() const;
  std::string DebugText() const;
  // The next sd_notify message, or "" after timeoutMs.
  std::string NextNotify(int timeoutMs);
  // Polls until the condition holds; false at a deadline a busy machine holds.
  bool WaitFor(const std::function<bool()>& condition);

  std::string dir_;
  std::string bin_;
  std::string root_;
  int notifyFd_ = -1;
  int probePort_ = 0;
  std::vector<pid_t> spawned_;
};

bool Alive(pid_t pid);
std::string Gbk(const std::u16string& text);
