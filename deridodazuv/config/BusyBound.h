// The busy bound of one call on the configuration database: a minute from the call's first wait for a
// database another connection holds, however often the call gives way to a fork and runs again.
// From the process's exit on, every bound ends by the exit's deadline too.
#pragma once

#include <chrono>

namespace deridodazuv {

class BusyBound {
 public:
  typedef std::chrono::steady_clock Clock;
  static constexpr std::chrono::milliseconds kLimit{60000};

  // The pause before try count + 1 of a statement (SQLite's own pauses), cut to what is left of the
  // bound; 0 once it is spent. The first call starts the bound.
  int PauseMs(int count);

  // From now on every bound ends by deadline at the latest (the process's exit).
  static void EndAllBy(Clock::time_point deadline);
  // A forked child's bounds are its own again.
  static void ForgetEndInChild();

 private:
  bool waited_ = false;
  Clock::time_point firstWait_{};
};

}  // namespace deridodazuv
