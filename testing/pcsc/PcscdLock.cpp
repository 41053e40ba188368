/*
 * Serialises the use of pcscd between processes with an flock that is polled until a deadline. The
 * constructor tries the lock, then looks through /proc/locks and the chain of parent pids for an
 * ancestor that already holds it, and otherwise sleeps and tries again. It ends with the
 * descriptor kept in fd_, with an ancestor's lock standing in for its own, or with a PcscdError
 * that names the holders.
 */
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
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/pcsc/Pcscd.h"
#include "testing/pcsc/TestLimit.h"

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
  // parent_of gives 0 for a process that is gone or unreadable, so the walk ends there as well as
  // at pid 1.
  for (pid_t p = parent_of(getpid()); p > 1; p = parent_of(p))
    if (p == pid) return true;
  return false;
}

// The processes that hold an flock on the file, as /proc/locks lists them.
std::vector<pid_t> flock_holders(int fd) {
  std::vector<pid_t> holders;
  struct stat st {};
  if (fstat(fd, &st) != 0) return holders;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
    std::istringstream in(line);
    std::string index, kind, mode, access, device;
    long pid = 0;
    // A process still waiting for a lock is listed with an arrow ("1: -> FLOCK ..."), so kind
    // reads "->" and the line is skipped; only holders remain.
    if (!(in >> index >> kind >> mode >> access >> pid >> device) || kind != "FLOCK") continue;
    unsigned major_id = 0, minor_id = 0;
    unsigned long inode = 0;
    // The device numbers are hexadecimal and the inode is decimal: 08:01:5678 gives major 8, minor
    // 1, inode 5678.
    if (std::sscanf(device.c_str(), "%x:%x:%lu", &major_id, &minor_id, &inode) != 3) continue;
    if (inode == st.st_ino && major_id == major(st.st_dev) && minor_id == minor(st.st_dev))
      holders.push_back(static_cast<pid_t>(pid));
  }
  return holders;
}

// Whether a process this one descends from holds an flock on the file.
bool held_by_ancestor(int fd) {
  for (pid_t pid : flock_holders(fd))
    if (is_ancestor(pid)) return true;
  return false;
}

// "pid 1234 (flock /tmp/tokensuite-pcscd.lock sleep 1000)" for each holder, for the failure message.
std::string describe_holders(int fd) {
  std::string text;
  for (pid_t pid : flock_holders(fd)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!command.empty() && command.back() == '\0') command.pop_back();
    for (char& c : command)
      if (c == '\0') c = ' ';
    text += (text.empty() ? "" : ", ") + std::string("pid ") + std::to_string(pid) + " (" + command + ")";
  }
  return text.empty() ? "a process that has just let it go" : text;
}

}  // namespace

int PcscdLock::DefaultWaitMs() {
  const char* text = std::getenv("TOKENSUITE_PCSCD_WAIT_SECONDS");
  const int seconds = text && *text ? std::atoi(text) : kDefaultWaitSeconds;
  // Text that is not a number reads as 0, and a negative value is raised to 0.
  return (seconds > 0 ? seconds : 0) * 1000;
}

int PcscdLock::WithinTestLimit(int wait_ms) {
  const long long left = TestLimit::wait_left_ms();
  return left >= 0 && left < wait_ms ? static_cast<int>(left) : wait_ms;
}

PcscdLock::PcscdLock(int wait_ms, const char* path) {
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw PcscdError(std::string("cannot open the pcscd lock ") + path);
  // The umask can strip bits from the mode given to open, so the mode is set again; the call fails
  // for a user who does not own the file, and that is ignored.
  fchmod(fd, 0666);  // shared by every user of the machine
  const int bound_ms = WithinTestLimit(wait_ms);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return;
    }
    // An flock belongs to one open of the file, so this descriptor conflicts even with an
    // ancestor's lock; without this check a run under `flock ... ctest` would wait for its own
    // parent until the deadline. fd_ stays -1, so own() is false.
    if (held_by_ancestor(fd)) {
      close(fd);
      return;
    }
    // Tested after the try, so a bound of 0 still makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  const std::string holders = describe_holders(fd);
  close(fd);
  const std::string bound = bound_ms < wait_ms ? "; " + TestLimit::text() + " allows no longer wait" : "";
  throw PcscdError("the pcscd lock " + std::string(path) + " stayed busy for " + std::to_string(bound_ms) +
                   " ms, held by " + holders + bound);
}

PcscdLock::~PcscdLock() {
  if (fd_ >= 0) close(fd_);  // closing the only descriptor releases the flock
}

}  // namespace pcsc_harness
