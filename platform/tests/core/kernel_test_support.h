// Shared pieces of the kernel-object tests: unique mutex names and second processes that hold mutexes.
#pragma once

#include <memory>
#include <string>

#include <sys/types.h>

#include "platform/kernel.h"
#include "testing/wait/WaitUntil.h"

namespace kernel_test {

// A name unique to this test run: prefix, process id and a counter.
std::string UniqueName(const std::string& prefix);

// The attributes of a mutex of either kind: nullptr (one user's), or a null DACL (every user's).
SECURITY_ATTRIBUTES* MutexAttributes(bool nullDacl);

// How long a test waits for an answer or an event before it fails; holds on a busy machine.
constexpr int kDeadlineMs = 30000;

// A mutex_holder process, driven line by line: commands out, answer lines back.
class Peer {
 public:
  virtual ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Sends one command and returns the answer line (without the line break).
  std::string Ask(const std::string& command);
  bool Send(const std::string& command);
  // The next answer line; "eof" once the process has gone, "no answer" after the deadline.
  std::string ReadLine(int deadlineMs = kDeadlineMs);
  std::string first_line() const { return first_; }
  pid_t pid() const { return pid_; }
  // Signals the process through a pidfd, which never reaches a later process with the same id.
  void Signal(int signal);

 protected:
  Peer() = default;
  void Attach(pid_t pid, int to, int from);
  void ReadFirstLine() { first_ = ReadLine(); }

  pid_t pid_ = -1;
  int pidfd_ = -1;

 private:
  int to_ = -1;
  int from_ = -1;
  std::string first_;
};

// A child of a HolderProcess made by its "fork" command; it serves over two FIFOs. Killed when dropped.
class ForkedHolder : public Peer {
 public:
  ForkedHolder(pid_t pid, int to, int from);
  ~ForkedHolder() override;
};

// A helper program of the tests (mutex_holder unless named), started with the mutex name.
class HolderProcess : public Peer {
 public:
  explicit HolderProcess(const std::string& mutexName, const std::string& program = "mutex_holder");
  ~HolderProcess() override;
  void Kill();

  // Forks the helper; the child talks over the FIFOs <path>.in and <path>.out, which this makes.
  // Fork() is StartFork() and FinishFork(); nullptr when the child does not answer.
  std::unique_ptr<ForkedHolder> Fork(const std::string& path);
  bool StartFork(const std::string& path);
  std::unique_ptr<ForkedHolder> FinishFork(const std::string& path);
};

// Waits until a condition holds, bounded (testing/wait).
using testwait::WaitUntil;

// Whether the process holds (not waits for) a write lock that /proc/locks lists: inside the creation or
// removal of a named object, for a process that uses nothing else that locks files.
bool HoldsWriteLock(pid_t pid);
// Whether a thread of the process other than its main thread sleeps (between attempts to take the
// lock of a named object's name, for a process that sleeps nowhere else).
bool OtherThreadSleeps(pid_t pid);
// Whether the process has a child.
bool HasChildProcess(pid_t pid);
// Whether the process's main thread waits in the system call number.
bool MainThreadWaitsIn(pid_t pid, long number);
// Stops the peer at a moment it holds a write lock; false when the deadline passes first (it is then
// left running).
bool StopInsideObjectLock(Peer& peer);

}  // namespace kernel_test
