// Sleep, tick counts and the time of day, read through one replaceable clock so that tests can run
// long waits on virtual time.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/types.h"

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

void Sleep(DWORD dwMilliseconds);
DWORD GetTickCount();
ULONGLONG GetTickCount64();

void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);

namespace platform {

// The clock behind Sleep, GetTickCount, timed waits of kernel objects and the time of day.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds (GetTickCount64).
  virtual uint64_t TickMs() = 0;
  // Blocks the calling thread for ms milliseconds (Sleep).
  virtual void SleepMs(uint32_t ms) = 0;
  // Milliseconds since 1970-01-01 00:00 UTC.
  virtual int64_t UtcMs() = 0;
  // Local time minus UTC, in seconds, at the given UTC second.
  virtual int32_t LocalOffsetSeconds(int64_t utcSeconds) = 0;
  // Virtual clocks: timed waits block for real at most WaitGraceMs, then move the clock to their
  // deadline and time out.
  virtual bool IsVirtual() const { return false; }
  virtual uint32_t WaitGraceMs() const { return 0; }
  virtual void AdvanceTo(uint64_t tickMs) { (void)tickMs; }
};

// The clock in use; the host clock unless a test installed another. When the environment variable
// TOKENSUITE_VIRTUAL_CLOCK is set (not "0") at a module's first use of the clock, that module's default
// clock is a VirtualClock instead: Sleep in programs and libraries that tests start costs no time. The caller's reference keeps it
// alive even if another clock is installed meanwhile.
std::shared_ptr<Clock> CurrentClock();
// Installs a clock; nullptr restores the host clock.
void SetClock(std::shared_ptr<Clock> clock);

// Virtual time: Sleep returns at once and moves the clock forward; GetTickCount and the time of day
// follow it. Starts at the host's tick count and time of day.
class VirtualClock : public Clock {
 public:
  VirtualClock();
  uint64_t TickMs() override;
  void SleepMs(uint32_t ms) override;
  int64_t UtcMs() override;
  int32_t LocalOffsetSeconds(int64_t utcSeconds) override;
  bool IsVirtual() const override { return true; }
  uint32_t WaitGraceMs() const override;
  void AdvanceTo(uint64_t tickMs) override;

  void Advance(uint64_t ms);
  // Sets the time of day (UTC milliseconds since 1970) at the current tick.
  void SetUtcMs(int64_t utcMs);
  // Fixes the local offset; until called, the host's time zone is used.
  void SetLocalOffsetSeconds(int32_t seconds);
  // Real milliseconds a timed wait blocks before it counts as timed out (default 20).
  void SetWaitGraceMs(uint32_t ms);

 private:
  struct State;
  State* state_;

 public:
  ~VirtualClock() override;
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;
};

// Installs a VirtualClock for the lifetime of the object.
class ScopedVirtualClock {
 public:
  ScopedVirtualClock();
  ~ScopedVirtualClock();
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;
  VirtualClock& clock() { return *clock_; }
  VirtualClock* operator->() { return clock_.get(); }

 private:
  std::shared_ptr<VirtualClock> clock_;
  std::shared_ptr<Clock> previous_;
};

// For waits outside kernel objects (select, poll, transfer time-outs): the real milliseconds to spend
// on a wait of ms milliseconds. With a virtual clock that is at most its wait grace.
uint32_t RealWaitMs(uint32_t ms);
// Records that such a wait of ms milliseconds timed out: a virtual clock moves forward by ms.
void WaitTimedOut(uint32_t ms);

}  // namespace platform
