// The kernel object behind a process handle.
#pragma once

#include <sys/types.h>

#include "../core/kernel_object.h"

namespace platform {
namespace system {

class ProcessObject : public kernel::KernelObject {
 public:
  explicit ProcessObject(pid_t pid) : pid_(pid) {}
  kernel::Take TryTake() override { return Ended() ? kernel::Take::kYes : kernel::Take::kNo; }
  bool Ready() override { return true; }
  bool NeedsPolling() const override { return true; }

  pid_t pid() const { return pid_; }
  // Reaps the process when it is a child; true once it has ended.
  bool Ended();
  DWORD ExitCode();
  bool Terminate(UINT exitCode);

 private:
  std::mutex lock_;
  pid_t pid_;
  bool ended_ = false;
  bool terminated_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
};

HANDLE AddProcessHandle(pid_t pid);

}  // namespace system
}  // namespace platform
