/*
 * Checks the time functions on the host's clock and on a virtual clock that stands in for it while
 * a ScopedVirtualClock object lives. Under the virtual clock, Sleep moves the time forward at once
 * instead of waiting, and tick counts and time of day follow. Tests compare with steady_clock
 * where they must prove that no real waiting took place. The rest covers calendar conversion,
 * refused dates, wait budgets, threads that run on while clocks come and go, and a child program
 * switched by its environment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kernel_test_support.h"
#include "platform/clock.h"
#include "platform/kernel.h"
#include "platform/lasterror.h"

TEST(Clock, VirtualSleepReturnsAtOnceAndAdvancesTheTickCount) {
  platform::ScopedVirtualClock clock;
  auto realStart = std::chrono::steady_clock::now();
  ULONGLONG before64 = GetTickCount64();
  DWORD before = GetTickCount();
  Sleep(10000);
  // The unsigned difference stays right even if the 32-bit tick count wraps between the two
  // readings.
  EXPECT_EQ(GetTickCount() - before, 10000u);
  EXPECT_EQ(GetTickCount64() - before64, 10000u);
  for (int i = 0; i < 30; ++i) Sleep(1000);
  // 10000 from the first sleep and 30 times 1000 from the loop.
  EXPECT_EQ(GetTickCount() - before, 40000u);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(20));  // half the virtual time
}

TEST(Clock, VirtualTimeOfDayFollowsTheClock) {
  platform::ScopedVirtualClock clock;
  // One millisecond before midnight, so that Sleep(1) below carries through every field: UTC
  // becomes 00:00:00.000 on the 15th, and eight hours ahead that is 08:00 local time.
  clock->SetUtcMs(1765756799999LL);  // 2025-12-14 23:59:59.999 UTC
  clock->SetLocalOffsetSeconds(8 * 3600);
  SYSTEMTIME utc{}, local{};
  GetSystemTime(&utc);
  EXPECT_EQ(utc.wYear, 2025);
  EXPECT_EQ(utc.wMonth, 12);
  EXPECT_EQ(utc.wDay, 14);
  EXPECT_EQ(utc.wHour, 23);
  EXPECT_EQ(utc.wMilliseconds, 999);
  EXPECT_EQ(utc.wDayOfWeek, 0);  // Sunday
  Sleep(1);
  GetLocalTime(&local);
  EXPECT_EQ(local.wDay, 15);
  EXPECT_EQ(local.wHour, 8);
  EXPECT_EQ(local.wMinute, 0);
  EXPECT_EQ(local.wSecond, 0);
  EXPECT_EQ(local.wMilliseconds, 0);

  FILETIME ft{}, localFt{};
  GetSystemTimeAsFileTime(&ft);
  ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &localFt));
  SYSTEMTIME converted{};
  ASSERT_TRUE(FileTimeToSystemTime(&localFt, &converted));
  EXPECT_EQ(converted.wDay, 15);
  EXPECT_EQ(converted.wHour, 8);
  FILETIME back{};
  // Going back must restore both halves exactly, so the offset is added one way and taken off the
  // other without rounding.
  ASSERT_TRUE(LocalFileTimeToFileTime(&localFt, &back));
  EXPECT_EQ(back.dwLowDateTime, ft.dwLowDateTime);
  EXPECT_EQ(back.dwHighDateTime, ft.dwHighDateTime);
}

TEST(Clock, HostClockIsBackAfterTheScope) {
  DWORD realBefore = GetTickCount();
  {
    platform::ScopedVirtualClock clock;
    Sleep(1000000);
  }
  // The virtual sleep was 1000000 ms. A difference below 100000 shows that none of it leaked into
  // the host's tick count, with room left for a slow machine.
  EXPECT_LT(GetTickCount() - realBefore, 100000u);
}

struct TimeCase {
  // Fields run year, month, day of week, day, then the time, so {2000, 2, 2, 29, ...} is Tuesday,
  // 29 February.
  SYSTEMTIME time;
  // Counted in units of 100 ns from the start of 1601, which is why the first row is 0.
  ULONGLONG fileTime;
};

TEST(Clock, SystemTimeAndFileTimeConvertBothWays) {
  const TimeCase cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0ULL},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ULL},
      {{2000, 2, 2, 29, 12, 30, 15, 250}, 125963010152500000ULL},
      {{2026, 12, 1, 14, 23, 59, 59, 999}, 134417663999990000ULL},
  };
  for (const auto& c : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft)) << c.time.wYear;
    // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
    // undefined.
    EXPECT_EQ((ULONGLONG{ft.dwHighDateTime} << 32) | ft.dwLowDateTime, c.fileTime) << c.time.wYear;
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, c.time.wYear);
    EXPECT_EQ(st.wMonth, c.time.wMonth);
    EXPECT_EQ(st.wDay, c.time.wDay);
    // A FILETIME carries no weekday, so this one has to be worked out from the date.
    EXPECT_EQ(st.wDayOfWeek, c.time.wDayOfWeek);
    EXPECT_EQ(st.wHour, c.time.wHour);
    EXPECT_EQ(st.wMinute, c.time.wMinute);
    EXPECT_EQ(st.wSecond, c.time.wSecond);
    EXPECT_EQ(st.wMilliseconds, c.time.wMilliseconds);
  }
}

TEST(Clock, InvalidTimesAreRefused) {
  // Each row has one field out of range: 29 February in a common year, month 13, a year before
  // 1601, hour 24, millisecond 1000 and 31 April.
  const SYSTEMTIME bad[] = {
      {2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0}, {1600, 12, 0, 31, 0, 0, 0, 0},
      {2024, 1, 0, 1, 24, 0, 0, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000}, {2024, 4, 0, 31, 0, 0, 0, 0},
  };
  for (const auto& time : bad) {
    FILETIME ft{};
    // Cleared first, so an error code left by the previous row cannot pass for this one.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&time, &ft)) << time.wYear << "-" << time.wMonth << "-" << time.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The low half comes first. The top bit of the high half makes the 64-bit value negative when
  // taken as signed, and that is refused.
  FILETIME negative{0, 0x80000000u};
  SYSTEMTIME st{};
  EXPECT_FALSE(FileTimeToSystemTime(&negative, &st));
}

TEST(Clock, RealWaitBudgetFollowsTheClock) {
  EXPECT_EQ(platform::RealWaitMs(5000), 5000u);
  platform::ScopedVirtualClock clock;
  clock->SetWaitGraceMs(3);
  // Under a virtual clock a wait spends just the grace time for real. WaitTimedOut then moves the
  // clock by the full 5000, so the caller sees the timeout it asked for.
  EXPECT_EQ(platform::RealWaitMs(5000), 3u);
  DWORD before = GetTickCount();
  platform::WaitTimedOut(5000);
  EXPECT_EQ(GetTickCount() - before, 5000u);
}

TEST(Clock, ThreadsMayOutliveAVirtualClock) {
  std::atomic<bool> stop{false};
  // This thread keeps using the clock while the loop below creates and destroys 50 virtual ones,
  // so a clock can end in the middle of its calls.
  std::thread sleeper([&] {
    while (!stop) {
      Sleep(1);
      GetTickCount();
    }
  });
  for (int i = 0; i < 50; ++i) {
    platform::ScopedVirtualClock clock;
    Sleep(5);
  }
  stop = true;
  // The thread refers to stop on this stack frame and must have ended before the function returns.
  sleeper.join();
}

TEST(Clock, EnvironmentMakesAStartedProgramsClockVirtual) {
  std::string name = kernel_test::UniqueName("suite-clock");
  // Set before the child starts, since it takes its environment at that moment, and unset right
  // after so that later children run on the real clock.
  setenv("TOKENSUITE_VIRTUAL_CLOCK", "1", 1);
  kernel_test::HolderProcess program(name);
  unsetenv("TOKENSUITE_VIRTUAL_CLOCK");
  auto realStart = std::chrono::steady_clock::now();
  EXPECT_EQ(program.Ask("sleep 600000"), "600000");
  // The child slept ten virtual minutes; less than one real minute proves it did not wait.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(60));
  program.Ask("exit");
  program.Kill();
  platform::RemoveNamedMutexObject(name);
}
