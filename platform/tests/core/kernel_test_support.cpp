/*
 * Starts helper processes, talks to them in lines over pipes or FIFOs, and reads /proc to learn
 * what they are doing. A helper's constructor connects the descriptors and then reads its first
 * line, so a test can check that line at once. Further commands go out through Send or Ask, and
 * answers come back under a deadline. The /proc queries give a snapshot, so callers poll them or
 * stop the process first.
 */
#include "kernel_test_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kernel_test {

// The descriptor and attributes are static, so the returned pointer stays valid after the call. A
// DACL that is present but null grants access to everyone, unlike having no attributes.
SECURITY_ATTRIBUTES* MutexAttributes(bool nullDacl) {
  static SECURITY_DESCRIPTOR descriptor;
  static SECURITY_ATTRIBUTES everyone{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
  if (!nullDacl) return nullptr;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
  return &everyone;
}

// With prefix "m" in process 812 the names run "m-812-0", "m-812-1"; the atomic counter keeps
// threads apart.
std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

namespace {

// Helpers lie beside the test program; an entry of a split program runs a link of it one folder down.
std::string HelperPath(const std::string& program) {
  // readlink adds no terminator, so the string is built from the returned length.
  char self[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string folder(self, n > 0 ? static_cast<size_t>(n) : 0);
  folder = folder.substr(0, folder.rfind('/'));
  std::string beside = folder + "/" + program;
  if (access(beside.c_str(), X_OK) == 0) return beside;
  return folder.substr(0, folder.rfind('/')) + "/" + program;
}

// The steady clock keeps deadlines unaffected by changes to the system time.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One line of /proc/locks: "N: [->] KIND ADVISORY|MANDATORY READ|WRITE PID DEV:INODE START END".
struct LockLine {
  bool waiting = false;
  std::string access;
  pid_t pid = 0;
};

// For "3: -> POSIX ADVISORY WRITE 812 ..." the arrow sets waiting and the kind is read in its
// place, which leaves access "WRITE" and pid 812.
bool ParseLockLine(const std::string& text, LockLine* line) {
  std::istringstream in(text);
  std::string number, word, mode;
  if (!(in >> number >> word)) return false;
  line->waiting = word == "->";
  if (line->waiting && !(in >> word)) return false;
  return static_cast<bool>(in >> mode >> line->access >> line->pid);
}

// A null access matches read and write locks alike.
bool AnyLock(pid_t pid, bool waiting, const char* access) {
  std::ifstream locks("/proc/locks");
  std::string text;
  while (std::getline(locks, text)) {
    LockLine line;
    if (ParseLockLine(text, &line) && line.pid == pid && line.waiting == waiting &&
        (!access || line.access == access))
      return true;
  }
  return false;
}

// The state letter of /proc/<pid>/stat ('T' once stopped).
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The program name may itself contain spaces or parentheses, so the last ')' counts. In "812 (a
  // b) S" it is at index 8 and the state at 10.
  size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

}  // namespace

Peer::~Peer() {
  if (to_ >= 0) close(to_);
  if (from_ >= 0) close(from_);
  if (pidfd_ >= 0) close(pidfd_);
}

// Takes over both descriptors. For pid -1 no pidfd is opened, and Signal then does nothing.
void Peer::Attach(pid_t pid, int to, int from) {
  pid_ = pid;
  to_ = to;
  from_ = from;
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// The deadline covers the whole line, not each byte. Reading one byte at a time leaves any
// following line in the pipe for the next call.
std::string Peer::ReadLine(int deadlineMs) {
  int64_t end = NowMs() + deadlineMs;
  std::string line;
  for (;;) {
    int64_t left = end - NowMs();
    if (left <= 0) return "no answer";
    struct pollfd wait {from_, POLLIN, 0};
    int ready = poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return "no answer";
    if (ready <= 0) continue;
    char c;
    ssize_t n = read(from_, &c, 1);
    // A FIFO end opened non-blocking may have nothing to read yet, which is not the end of the
    // stream.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return line.empty() ? "eof" : line;
    if (c == '\n') return line;
    line += c;
  }
}

bool Peer::Send(const std::string& command) {
  std::string text = command + "\n";
  return write(to_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string Peer::Ask(const std::string& command) { return Send(command) ? ReadLine() : "write-failed"; }

void Peer::Signal(int signal) {
  if (pidfd_ >= 0) syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0);
}

ForkedHolder::ForkedHolder(pid_t pid, int to, int from) {
  Attach(pid, to, from);
  ReadFirstLine();
}

// Runs before the base destructor closes the pidfd. There is no waitpid, as the process is the
// helper's child, not this one's.
ForkedHolder::~ForkedHolder() { Signal(SIGKILL); }

HolderProcess::HolderProcess(const std::string& mutexName, const std::string& program) {
  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of the helper; the copies made for its stdin and
  // stdout do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string path = HelperPath(program);
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(mutexName.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // While this process kept the write end open, ReadLine would never see end of file after the
  // helper's death.
  close(out[1]);
  // Attached before the throw, so the base destructor closes the pipes; this class's destructor
  // does not run when its constructor throws.
  Attach(rc == 0 ? pid : -1, in[1], out[0]);
  if (rc != 0) throw std::runtime_error("cannot start " + path);
  ReadFirstLine();
}

HolderProcess::~HolderProcess() { Kill(); }

// The guard makes a second call harmless and matters for -1, which kill would take as every
// process it may signal. Until waitpid reaps the child, its id cannot be reused.
void HolderProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool HolderProcess::StartFork(const std::string& path) {
  // mkfifo fails on an existing path, so leftovers go first; both FIFOs must exist before the
  // child is told to open them.
  unlink((path + ".in").c_str());
  unlink((path + ".out").c_str());
  if (mkfifo((path + ".in").c_str(), 0600) != 0 || mkfifo((path + ".out").c_str(), 0600) != 0) return false;
  return Send("fork " + path);
}

std::unique_ptr<ForkedHolder> HolderProcess::FinishFork(const std::string& path) {
  std::string answer = ReadLine();
  if (answer.rfind("forked ", 0) != 0) return nullptr;
  // "forked " is seven characters, so "forked 812" yields 812.
  pid_t child = static_cast<pid_t>(std::stol(answer.substr(7)));
  // The child opens <path>.in first and waits there for a writer; it then opens <path>.out.
  int from = open((path + ".out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int to = -1;
  WaitUntil([&] {
    // A non-blocking open for writing fails with ENXIO until the child has the FIFO open for
    // reading; other errors end the wait.
    to = open((path + ".in").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return to >= 0 || errno != ENXIO;
  });
  if (from < 0 || to < 0) {
    if (from >= 0) close(from);
    if (to >= 0) close(to);
    return nullptr;
  }
  return std::make_unique<ForkedHolder>(child, to, from);
}

std::unique_ptr<ForkedHolder> HolderProcess::Fork(const std::string& path) {
  return StartFork(path) ? FinishFork(path) : nullptr;
}

bool HoldsWriteLock(pid_t pid) { return AnyLock(pid, false, "WRITE"); }

bool OtherThreadSleeps(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (!folder) return false;
  bool sleeps = false;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.' || std::to_string(pid) == entry->d_name) continue;
    std::ifstream syscall(tasks + "/" + entry->d_name + "/syscall");
    long number = -1;
    // A running thread's file holds a word instead of a number, so the read fails and the thread
    // is passed over.
    if (syscall >> number && (number == SYS_clock_nanosleep || number == SYS_nanosleep)) sleeps = true;
  }
  closedir(folder);
  return sleeps;
}

bool HasChildProcess(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::string child;
  return static_cast<bool>(children >> child);
}

bool MainThreadWaitsIn(pid_t pid, long number) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  long current = -1;
  // The state must also be 'S', so a stopped process does not count.
  return syscall >> current && current == number && ProcessState(pid) == 'S';
}

// The lock is checked only once the stop has taken effect, because a running process could release
// it right after the check. Without a lock the peer is resumed and stopped again later.
bool StopInsideObjectLock(Peer& peer) {
  return WaitUntil([&] {
    peer.Signal(SIGSTOP);
    if (!WaitUntil([&] { return ProcessState(peer.pid()) == 'T'; })) return false;
    if (HoldsWriteLock(peer.pid())) return true;
    peer.Signal(SIGCONT);
    return false;
  });
}

}  // namespace kernel_test
