// The machine's pcscd lock: an flock on one file that the harness and people at the shell share
// (`flock /tmp/tokensuite-pcscd.lock <command>`), since pcscd's socket is machine-wide.
#pragma once

#include <string>

namespace pcsc_harness {

class PcscdLock {
 public:
  static constexpr const char* kPath = "/tmp/tokensuite-pcscd.lock";
  // Default wait: TOKENSUITE_PCSCD_WAIT_SECONDS, else 240 seconds.
  static int DefaultWaitMs();
  // A wait cut to what the CTest limit of the test this process runs for leaves (TestLimit).
  static int WithinTestLimit(int wait_ms);

  // Waits up to wait_ms (cut to the test's limit) for the lock. A lock held by a process this one
  // descends from (say a `flock ... ctest` around the tests) counts as held here. Throws PcscdError
  // on time-out, naming the lock, its holder and the bound. path: the lock file (tests use their own).
  explicit PcscdLock(int wait_ms = DefaultWaitMs(), const char* path = kPath);
  ~PcscdLock();
  PcscdLock(const PcscdLock&) = delete;
  PcscdLock& operator=(const PcscdLock&) = delete;

  // True when this object holds the lock itself (false when an ancestor holds it).
  bool own() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace pcsc_harness
