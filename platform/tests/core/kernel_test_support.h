// Shared pieces of the kernel-object tests: unique mutex names and a second process that holds mutexes.
#pragma once

#include <string>

#include <sys/types.h>

namespace kernel_test {

// A name unique to this test run: prefix, process id and a counter.
std::string UniqueName(const std::string& prefix);

// The mutex_holder helper program, driven line by line over pipes.
class HolderProcess {
 public:
  explicit HolderProcess(const std::string& mutexName);
  ~HolderProcess();
  // Sends one command and returns the answer line (without the line break).
  std::string Ask(const std::string& command);
  std::string first_line() const { return first_; }
  void Kill();

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string first_;
  std::string ReadLine();
};

}  // namespace kernel_test
