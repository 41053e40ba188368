/*
 * Gives each test a private copy of the service, starts it as a console user or a service manager
 * would, and reads back what it left behind. SetUp lays out the folders and binds the notify
 * socket, and Spawn points a child at them through its environment. Spawned pids stay in spawned_
 * until WaitExit reaps them, so TearDown knows which are left to kill. PickProbePort has to come
 * before WriteHelperConf, which writes out the chosen port.
 */
#include "ServiceProgramTest.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "testing/helper/HelperEvents.h"
#include "testing/wait/WaitUntil.h"

namespace {

// A file that cannot be opened reads as an empty string, so callers cannot tell a missing file
// from an empty one.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// Takes the state letter from /proc; a zombie counts as dead because it has ended and merely
// awaits its parent. The command name sits in parentheses and may itself contain one, hence the
// search from the right: in "12 (a) b) S 1" the last one is followed by a blank and then S.
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  return close != std::string::npos && line[close + 2] != 'Z';
}

std::string Gbk(const std::u16string& text) { return platform::WideToMultiByte(CP_ACP, text); }

void ServiceProgramTest::SetUp() {
  char pattern[] = "/tmp/service-program-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  bin_ = dir_ + "/bin dir";
  root_ = dir_ + "/root";
  std::filesystem::create_directories(bin_);
  std::string build = std::getenv("SUITE_BINARY_DIR");
  std::filesystem::copy_file(build + "/service/TarnCertService", bin_ + "/TarnCertService");
  std::filesystem::copy_file(build + "/testing/helper/TarnCertComProcess.exe", bin_ + "/TarnCertComProcess.exe");
  setenv("TOKENSUITE_ROOT", root_.c_str(), 1);
  // Datagrams keep message boundaries, so one recv yields one notification. Close-on-exec keeps
  // the socket out of the started programs.
  notifyFd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = dir_ + "/notify";
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(notifyFd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

// The helper list is read from bin_, so the helpers must be killed before the folder is removed.
void ServiceProgramTest::TearDown() {
  for (pid_t pid : spawned_) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  for (pid_t pid : HelperStarts())
    if (Alive(pid)) kill(pid, SIGKILL);
  close(notifyFd_);
  std::error_code error;
  std::filesystem::remove_all(dir_, error);
}

pid_t ServiceProgramTest::Spawn(const std::vector<std::string>& args, bool asService) {
  std::string program = bin_ + "/TarnCertService";
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // Leftover notifications of an earlier instance would otherwise be taken for the new one's.
  while (!NextNotify(0).empty()) {
  }
  pid_t pid = fork();
  if (pid == 0) {
    setenv("TOKENSUITE_ROOT", root_.c_str(), 1);
    setenv("TOKENSUITE_DEBUG_FILE", (dir_ + "/debug.log").c_str(), 1);
    // The test runner may itself run under systemd or in a login session, so inherited values are
    // cleared before those of the chosen role are set.
    unsetenv("INVOCATION_ID");
    unsetenv("NOTIFY_SOCKET");
    unsetenv("XDG_SESSION_ID");
    if (asService) {
      setenv("INVOCATION_ID", "0123456789abcdef", 1);
      setenv("NOTIFY_SOCKET", (dir_ + "/notify").c_str(), 1);
      setenv("TOKENSUITE_VIRTUAL_CLOCK", "1", 1);
    } else {
      setenv("XDG_SESSION_ID", "2", 1);
    }
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    execv(program.c_str(), pointers.data());
    // Reached only when execv fails; _exit avoids running the test process's exit handlers in the
    // child.
    _exit(127);
  }
  spawned_.push_back(pid);
  return pid;
}

// Polls without blocking, since waitpid with WNOHANG gives 0 while the child runs. A normal exit
// with 3 returns 3, and death by SIGKILL returns 128 + 9 = 137. On a timeout the pid stays listed
// for TearDown.
int ServiceProgramTest::WaitExit(pid_t pid) {
  int status = 0;
  if (!testwait::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; })) return -1;
  spawned_.erase(std::remove(spawned_.begin(), spawned_.end(), pid), spawned_.end());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ServiceProgramTest::Run(const std::vector<std::string>& args) { return WaitExit(Spawn(args, false)); }

void ServiceProgramTest::WriteSession() {
  std::filesystem::create_directories(root_ + "/run/systemd/sessions");
  std::ofstream(root_ + "/run/systemd/sessions/2") << "UID=" << getuid() << "\nUSER=tester\nACTIVE=1\nSEAT=seat0\n";
}

void ServiceProgramTest::WriteHelperConf(const std::string& mode, int exitAfterMs) {
  std::ofstream(bin_ + "/helper.conf") << "mode=" << mode << "\nport=" << probePort_
                                       << "\nexit_after_ms=" << exitAfterMs << "\n";
}

int ServiceProgramTest::PickProbePort() {
  // The port is left at 0 so that the kernel chooses one, and getsockname tells which; closing the
  // socket leaves the port for the helper to bind.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  probePort_ = ntohs(address.sin_port);
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TarnCertComService", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  DWORD port = static_cast<DWORD>(probePort_);
  RegSetValueExW(key, u"ProbePort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
  RegCloseKey(key);
  return probePort_;
}

std::string ServiceProgramTest::LogText() const { return ReadAll(root_ + "/log/TarnCertService.log"); }

std::vector<LogEntry> ServiceProgramTest::LogEntries() const {
  // Captures the source name without folder or extension, the message and the code. The message
  // part also matches line breaks, because some messages end in one.
  static const std::regex line(
      R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\]\[0x[0-9a-f]+\]: \S*/(\S+)\.cpp \[ \d+ \]  : ([\s\S]*?) \[ (-?\d+) \] \n)");
  std::vector<LogEntry> entries;
  std::string text = LogText();
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    entries.push_back({(*it)[1], (*it)[2], std::stoll((*it)[3])});
  return entries;
}

std::vector<std::string> ServiceProgramTest::Messages() const {
  std::vector<std::string> messages;
  for (const auto& entry : LogEntries()) messages.push_back(entry.message + " [" + std::to_string(entry.code) + "]");
  return messages;
}

std::vector<std::string> ServiceProgramTest::HelperEvents() const { return fakehelper::HelperEvents(bin_); }

std::vector<pid_t> ServiceProgramTest::HelperStarts() const { return fakehelper::HelperStarts(bin_); }

std::string ServiceProgramTest::DebugText() const { return ReadAll(dir_ + "/debug.log"); }

std::string ServiceProgramTest::NextNotify(int timeoutMs) {
  pollfd waiter{notifyFd_, POLLIN, 0};
  if (poll(&waiter, 1, timeoutMs) <= 0) return "";
  char buffer[4096];
  ssize_t got = recv(notifyFd_, buffer, sizeof buffer, 0);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
}

bool ServiceProgramTest::WaitFor(const std::function<bool()>& condition) { return testwait::WaitUntil(condition); }
