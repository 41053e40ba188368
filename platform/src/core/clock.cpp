/*
 * Answers time queries and sleeps through one replaceable clock, and converts between Unix
 * milliseconds, SYSTEMTIME and FILETIME. The public functions fetch the clock with CurrentClock,
 * which prefers an installed clock and otherwise makes the default once. A virtual clock moves
 * only when it is advanced, so sleeps end at once and timed waits are shortened by RealWaitMs and
 * then accounted for by WaitTimedOut. The installed and default clocks share one lock, local-time
 * lookups use another, and a fork holds both. Calendar arithmetic counts days from 1970 and rounds
 * towards the past for earlier times.
 */
#include "platform/clock.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/lasterror.h"

namespace platform {
namespace {

// 11,644,473,600 seconds, which is 134,774 days, in units of 100 ns.
constexpr int64_t kEpochDifference100ns = 116444736000000000LL;  // 1601-01-01 to 1970-01-01
constexpr int64_t k100nsPerMs = 10000;

// The C library's time-zone lock has no fork handling: local times are read under a lock of the
// platform's own, which the forking thread holds across a fork, so no child inherits the other held.
std::mutex& LocalTimeLock() {
  // Never deleted, so local times can still be read while static destructors run.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Seconds to add to UTC for local time at that moment, daylight saving included; 0 when the lookup
// fails.
int32_t HostOffsetSeconds(int64_t utcSeconds) {
  time_t t = static_cast<time_t>(utcSeconds);
  struct tm local {};
  std::lock_guard<std::mutex> guard(LocalTimeLock());
  if (!localtime_r(&t, &local)) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

class HostClock : public Clock {
 public:
  // Ticks come from the steady clock, so setting the system's wall time does not move them; UtcMs
  // follows the wall time.
  uint64_t TickMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void SleepMs(uint32_t ms) override {
    if (ms == 0) {
      std::this_thread::yield();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  int64_t UtcMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  int32_t LocalOffsetSeconds(int64_t utcSeconds) override { return HostOffsetSeconds(utcSeconds); }
};

HostClock& Host() {
  static HostClock* host = new HostClock;  // outlives every static destructor
  return *host;
}

// Unset, empty and exactly "0" mean the host clock. Any other text turns the virtual clock on,
// even "false".
bool VirtualByEnvironment() {
  const char* value = std::getenv("TOKENSUITE_VIRTUAL_CLOCK");
  return value && *value && std::strcmp(value, "0") != 0;
}

// The installed clock; empty for the host clock. Guarded by InstalledLock().
std::shared_ptr<Clock>& Installed() {
  static auto* installed = new std::shared_ptr<Clock>;
  return *installed;
}

// A lock of the clock's own, not the shared pool of atomic shared_ptr access, so that a fork leaves it
// whole: the forking thread holds it across the fork.
std::mutex& InstalledLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// The default clock, chosen at the module's first use of the clock: the host clock, or a virtual one
// when the environment asks for it (for programs and libraries that tests start or load). Made under
// InstalledLock(), not under a static's guard, which a fork child would inherit held.
std::shared_ptr<Clock>* g_default = nullptr;

// Taking the locks waits until other threads have left the guarded sections. Code that ever needs
// both must take them in this order, or it can deadlock with a fork.
void BeforeFork() {
  InstalledLock().lock();
  LocalTimeLock().lock();
}
// Registered for parent and child alike: each has its own copy of the held locks and must release
// it.
void AfterFork() {
  LocalTimeLock().unlock();
  InstalledLock().unlock();
}

// At load, before any thread uses the clock: the statics are made, and no thread is inside their
// guards at a fork.
[[maybe_unused]] const bool g_forkHandlers =
    (Host(), Installed(), InstalledLock(), LocalTimeLock(), pthread_atfork(BeforeFork, AfterFork, AfterFork) == 0);

// Unlike CurrentClock this returns null when no clock is installed, so that a scope can later
// restore "none installed" and not pin the default.
std::shared_ptr<Clock> LoadInstalled() {
  std::lock_guard<std::mutex> guard(InstalledLock());
  return Installed();
}

}  // namespace

// UTC is not stored but derived as utcAtStart + (tick - tickAtStart), so one advance of the tick
// moves both times together.
struct VirtualClock::State {
  std::atomic<uint64_t> tick{0};
  std::atomic<int64_t> utcAtStart{0};
  // Written only in the constructor, before the clock can be shared, and therefore not atomic.
  uint64_t tickAtStart = 0;
  std::atomic<bool> offsetFixed{false};
  std::atomic<int32_t> offset{0};
  // The longest real time, in milliseconds, that RealWaitMs lets a timed wait last under this
  // clock.
  std::atomic<uint32_t> graceMs{20};
};

namespace {

std::shared_ptr<Clock> MakeDefault() {
  if (VirtualByEnvironment()) return std::make_shared<VirtualClock>();
  // The host object is never deleted, so the shared pointer gets a deleter that does nothing.
  return std::shared_ptr<Clock>(&Host(), [](Clock*) {});
}

}  // namespace

// Returns a counted reference, so a clock replaced by another thread stays alive until the caller
// is done with it. The environment is consulted only when the default is made; later changes to it
// have no effect.
std::shared_ptr<Clock> CurrentClock() {
  std::lock_guard<std::mutex> guard(InstalledLock());
  if (Installed()) return Installed();
  if (!g_default) g_default = new std::shared_ptr<Clock>(MakeDefault());
  return *g_default;
}

// A null clock removes the installed one and brings the default back.
void SetClock(std::shared_ptr<Clock> clock) {
  {
    std::lock_guard<std::mutex> guard(InstalledLock());
    // The swap moves the old clock into the parameter. Were it destroyed under the lock, a
    // destructor that asks for the current clock would deadlock.
    Installed().swap(clock);
  }
  // The clock it replaces ends here, outside the lock.
}

// Begins at the host's present tick and UTC, so code that took times before the switch does not
// see them jump back.
VirtualClock::VirtualClock() : state_(new State) {
  state_->tickAtStart = Host().TickMs();
  state_->tick = state_->tickAtStart;
  state_->utcAtStart = Host().UtcMs();
}

VirtualClock::~VirtualClock() { delete state_; }

uint64_t VirtualClock::TickMs() { return state_->tick.load(); }

// Returns without a real delay. The yield gives other threads a chance to act on the new time; a
// sleep of 0 does only that.
void VirtualClock::SleepMs(uint32_t ms) {
  Advance(ms);
  std::this_thread::yield();
}

int64_t VirtualClock::UtcMs() {
  return state_->utcAtStart.load() + static_cast<int64_t>(state_->tick.load() - state_->tickAtStart);
}

int32_t VirtualClock::LocalOffsetSeconds(int64_t utcSeconds) {
  if (state_->offsetFixed.load()) return state_->offset.load();
  return HostOffsetSeconds(utcSeconds);
}

uint32_t VirtualClock::WaitGraceMs() const { return state_->graceMs.load(); }

// Never moves time backwards. A failed exchange reloads current, so the loop ends once another
// thread has passed the target: from tick 100, advances to 150 and 130 end at 150 in either order.
void VirtualClock::AdvanceTo(uint64_t tickMs) {
  uint64_t current = state_->tick.load();
  while (current < tickMs && !state_->tick.compare_exchange_weak(current, tickMs)) {
  }
}

void VirtualClock::Advance(uint64_t ms) { state_->tick.fetch_add(ms); }

// Rebases UTC and leaves the tick alone, so running timeouts are not disturbed. With the tick 250
// past its start, setting 1000000 stores 999750, and UtcMs then returns 1000000.
void VirtualClock::SetUtcMs(int64_t utcMs) {
  state_->utcAtStart = utcMs - static_cast<int64_t>(state_->tick.load() - state_->tickAtStart);
}

void VirtualClock::SetLocalOffsetSeconds(int32_t seconds) {
  // The value is stored before the flag, so a reader that sees the flag also sees the offset.
  state_->offset = seconds;
  state_->offsetFixed = true;
}

void VirtualClock::SetWaitGraceMs(uint32_t ms) { state_->graceMs = ms; }

// The earlier clock is remembered before the new one is installed. Scopes must end in the reverse
// order of their start, or an outer one's clock is put back too late.
ScopedVirtualClock::ScopedVirtualClock()
    : clock_(std::make_shared<VirtualClock>()), previous_(LoadInstalled()) {
  SetClock(clock_);
}

ScopedVirtualClock::~ScopedVirtualClock() { SetClock(previous_); }

// With a grace of 20, a wait of 5000 really lasts 20 and a wait of 7 lasts 7. If it runs out,
// WaitTimedOut must be called with the full ms, not the shortened value.
uint32_t RealWaitMs(uint32_t ms) {
  std::shared_ptr<Clock> clock = CurrentClock();
  if (!clock->IsVirtual()) return ms;
  uint32_t grace = clock->WaitGraceMs();
  return ms < grace ? ms : grace;
}

void WaitTimedOut(uint32_t ms) {
  std::shared_ptr<Clock> clock = CurrentClock();
  // AdvanceTo and not Advance: waits that time out together from the same tick overlap and do not
  // add up.
  if (clock->IsVirtual()) clock->AdvanceTo(clock->TickMs() + ms);
}

namespace {

int64_t FileTimeTo100ns(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME FileTimeFrom100ns(int64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
  return ft;
}

// Days from 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the end of the counted year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, the fraction gives the days before a month: (153 * 1 + 2) / 5 = 31 for
  // April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years of 146097 days, and 719468 moves the origin from 0000-03-01 to 1970. For
  // 2000-03-01 era is 5 and doe is 0, giving 730485 - 719468 = 11017.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  // Subtracting 146096 first makes the division round down for negative days, so doe stays within
  // 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era even
  // on its last day.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, because it indexes the table.
unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Milliseconds since 1970 to a SYSTEMTIME.
SYSTEMTIME SystemTimeFromUnixMs(int64_t ms) {
  // Rounds down, so that rest is never negative. For -1 ms days is -1 and rest is 86399999, which
  // is 1969-12-31 23:59:59.999.
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t rest = ms - days * 86400000;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  // The remainder can be as low as -6, and adding 11 keeps the sum positive. Day 0 gives 11 % 7 =
  // 4, Thursday with Sunday as 0; day -1 gives 3.
  st.wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  st.wHour = static_cast<WORD>(rest / 3600000);
  st.wMinute = static_cast<WORD>(rest / 60000 % 60);
  st.wSecond = static_cast<WORD>(rest / 1000 % 60);
  st.wMilliseconds = static_cast<WORD>(rest % 1000);
  return st;
}

}  // namespace
}  // namespace platform

using platform::CurrentClock;

void Sleep(DWORD dwMilliseconds) { CurrentClock()->SleepMs(dwMilliseconds); }

// Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days; differences must be taken
// in unsigned arithmetic.
DWORD GetTickCount() { return static_cast<DWORD>(CurrentClock()->TickMs()); }

ULONGLONG GetTickCount64() { return CurrentClock()->TickMs(); }

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  *lpSystemTime = platform::SystemTimeFromUnixMs(CurrentClock()->UtcMs());
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  // One clock serves both calls, so a clock installed in between cannot mix its offset with
  // another's time.
  std::shared_ptr<platform::Clock> clock = CurrentClock();
  int64_t utc = clock->UtcMs();
  // Whole seconds rounded down: -1 ms belongs to second -1, not 0.
  int64_t seconds = utc >= 0 ? utc / 1000 : -((-utc + 999) / 1000);
  *lpSystemTime = platform::SystemTimeFromUnixMs(utc + int64_t{clock->LocalOffsetSeconds(seconds)} * 1000);
}

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (!lpSystemTimeAsFileTime) return;
  int64_t utc = CurrentClock()->UtcMs();
  *lpSystemTimeAsFileTime =
      platform::FileTimeFrom100ns(utc * platform::k100nsPerMs + platform::kEpochDifference100ns);
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  // A set top bit would make the 64-bit value negative once it is read as signed.
  if (!lpFileTime || !lpSystemTime || (lpFileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t v = platform::FileTimeTo100ns(*lpFileTime);
  // Whole milliseconds since 1601, counted from the 1970 epoch without overflow.
  int64_t ms = v / platform::k100nsPerMs - platform::kEpochDifference100ns / platform::k100nsPerMs;
  *lpSystemTime = platform::SystemTimeFromUnixMs(ms);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME& st = *lpSystemTime;
  // The month is tested before DaysInMonth uses it as an index. The year starts where FILETIME
  // does, and its upper limit keeps the 100 ns count within a signed 64-bit value. wDayOfWeek is
  // ignored.
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > platform::DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
      st.wSecond > 59 || st.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t days = platform::DaysFromCivil(st.wYear, st.wMonth, st.wDay);
  int64_t ms = days * 86400000 + int64_t{st.wHour} * 3600000 + int64_t{st.wMinute} * 60000 +
               int64_t{st.wSecond} * 1000 + st.wMilliseconds;
  *lpFileTime = platform::FileTimeFrom100ns(ms * platform::k100nsPerMs + platform::kEpochDifference100ns);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The current bias applies, as on Windows.
  std::shared_ptr<platform::Clock> clock = CurrentClock();
  // An offset of one hour is 36,000,000,000 units. The offset for the present moment is used even
  // for a file time from another season.
  int64_t bias = int64_t{clock->LocalOffsetSeconds(clock->UtcMs() / 1000)} * 1000 * platform::k100nsPerMs;
  *lpLocalFileTime = platform::FileTimeFrom100ns(platform::FileTimeTo100ns(*lpFileTime) + bias);
  return TRUE;
}

// Subtracts what FileTimeToLocalFileTime adds, so the two undo each other as long as the offset
// does not change between the calls.
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  if (!lpLocalFileTime || !lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<platform::Clock> clock = CurrentClock();
  int64_t bias = int64_t{clock->LocalOffsetSeconds(clock->UtcMs() / 1000)} * 1000 * platform::k100nsPerMs;
  *lpFileTime = platform::FileTimeFrom100ns(platform::FileTimeTo100ns(*lpLocalFileTime) - bias);
  return TRUE;
}
