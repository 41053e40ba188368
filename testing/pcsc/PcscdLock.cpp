#include "testing/pcsc/PcscdLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/pcsc/Pcscd.h"

namespace pcsc_harness {

namespace {

constexpr int kDefaultWaitSeconds = 240;
constexpr int kPollMs = 200;

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // pid (comm) state ppid ...: the command name may hold spaces and parentheses.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long ppid = 0;
  rest >> state >> ppid;
  return static_cast<pid_t>(ppid);
}

bool is_ancestor(pid_t pid) {
  for (pid_t p = parent_of(getpid()); p > 1; p = parent_of(p))
    if (p == pid) return true;
  return false;
}

// Whether a process this one descends from holds an flock on the file (as /proc/locks lists it).
bool held_by_ancestor(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
    std::istringstream in(line);
    std::string index, kind, mode, access, device;
    long pid = 0;
    if (!(in >> index >> kind >> mode >> access >> pid >> device) || kind != "FLOCK") continue;
    unsigned major_id = 0, minor_id = 0;
    unsigned long inode = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%lu", &major_id, &minor_id, &inode) != 3) continue;
    if (inode == st.st_ino && major_id == major(st.st_dev) && minor_id == minor(st.st_dev) &&
        is_ancestor(static_cast<pid_t>(pid)))
      return true;
  }
  return false;
}

}  // namespace

int PcscdLock::DefaultWaitMs() {
  const char* text = std::getenv("TOKENSUITE_PCSCD_WAIT_SECONDS");
  const int seconds = text && *text ? std::atoi(text) : kDefaultWaitSeconds;
  return (seconds > 0 ? seconds : 0) * 1000;
}

PcscdLock::PcscdLock(int wait_ms) {
  int fd = open(kPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw PcscdError(std::string("cannot open the pcscd lock ") + kPath);
  fchmod(fd, 0666);  // shared by every user of the machine
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return;
    }
    if (held_by_ancestor(fd)) {
      close(fd);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  close(fd);
  throw PcscdError("the pcscd lock " + std::string(kPath) + " stayed busy for " + std::to_string(wait_ms) +
                   " ms (another pcscd user holds it)");
}

PcscdLock::~PcscdLock() {
  if (fd_ >= 0) close(fd_);  // closing the only descriptor releases the flock
}

}  // namespace pcsc_harness
