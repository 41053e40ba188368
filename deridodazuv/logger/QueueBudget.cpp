#include "deridodazuv/logger/QueueBudget.h"

#include <chrono>
#include <cstdio>

namespace deridodazuv {

namespace {

const int64_t kSummaryIntervalMs = 1000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool QueueBudget::Take(size_t bytes, bool record) {
  size_t held = held_.load();
  do {
    if (bytes > bound_ || held > bound_ - bytes) {
      ++(record ? refusedRecords_ : refusedLines_);
      return false;
    }
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

void QueueBudget::Give(size_t bytes) { held_ -= bytes; }

void QueueBudget::Summarise(bool force) {
  if (refusedRecords_.load() == 0 && refusedLines_.load() == 0) return;
  const int64_t now = NowMs();
  int64_t last = lastSummaryMs_.load();
  if (!force && now - last < kSummaryIntervalMs) return;
  if (!lastSummaryMs_.compare_exchange_strong(last, now)) return;
  const unsigned long long records = refusedRecords_.exchange(0), lines = refusedLines_.exchange(0);
  if (records == 0 && lines == 0) return;
  std::fprintf(stderr, "Log: %llu records and %llu file lines refused: the queue is at its bound of %zu MiB\n", records,
               lines, bound_ >> 20);
}

void QueueBudget::ForgetInChild() {
  held_ = 0;
  refusedRecords_ = 0;
  refusedLines_ = 0;
}

}  // namespace deridodazuv
