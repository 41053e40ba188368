// The busy bound of one call on the configuration database: a minute from the call's start, its waits
// for the connection's own lock and for another thread's transaction included, however often the call
// gives way to a fork and runs again. From the process's exit on, every bound ends by the exit's
// deadline too.
#pragma once

#include <chrono>

namespace deridodazuv {

class BusyBound {
 public:
  typedef std::chrono::steady_clock Clock;
  static constexpr std::chrono::milliseconds kLimit{60000};

  // Starts the bound.
  BusyBound();

  // The pause before try count + 1 of a statement (SQLite's own pauses), cut to what is left of the
  // bound; 0 once it is spent.
  int PauseMs(int count) const;
  // When the bound ends: a minute from its start, or the exit's deadline if earlier.
  Clock::time_point End() const;

  // From now on every bound ends by deadline at the latest (the process's exit).
  static void EndAllBy(Clock::time_point deadline);
  // A forked child's bounds are its own again.
  static void ForgetEndInChild();

 private:
  Clock::time_point start_;
};

}  // namespace deridodazuv
