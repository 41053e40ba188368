#include "deridodazuv/config/BusyBound.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace deridodazuv {

namespace {

// SQLite's own pauses between tries on a busy database (ms), the last repeated.
const int kBusyPausesMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
const int kBusyPauses = sizeof(kBusyPausesMs) / sizeof(kBusyPausesMs[0]);

// The end of every bound since the exit began, in the clock's ticks; none while 0.
std::atomic<int64_t> g_endOfAll{0};

}  // namespace

BusyBound::BusyBound() : start_(Clock::now()) {}

BusyBound::Clock::time_point BusyBound::End() const {
  Clock::time_point end = start_ + kLimit;
  if (const int64_t endOfAll = g_endOfAll.load()) end = std::min(end, Clock::time_point(Clock::duration(endOfAll)));
  return end;
}

int BusyBound::PauseMs(int count) const {
  const Clock::time_point now = Clock::now(), end = End();
  if (now >= end) return 0;
  const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
  return static_cast<int>(std::min<int64_t>(left, kBusyPausesMs[std::min(std::max(count, 0), kBusyPauses - 1)]));
}

void BusyBound::EndAllBy(Clock::time_point deadline) {
  const int64_t ticks = deadline.time_since_epoch().count();
  g_endOfAll = ticks == 0 ? 1 : ticks;
}

void BusyBound::ForgetEndInChild() { g_endOfAll = 0; }

}  // namespace deridodazuv
