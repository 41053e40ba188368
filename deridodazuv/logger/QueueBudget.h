// The bytes the log queues may hold together, the writer's batch included, and the count of what is
// refused past them: named on standard error in one summary line per interval, never a line each.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace deridodazuv {

class QueueBudget {
 public:
  explicit QueueBudget(size_t bound) : bound_(bound) {}

  // Counts bytes in when they fit; otherwise counts the record (or file line) as refused.
  bool Take(size_t bytes, bool record);
  // Counts bytes out once the writer is done with them.
  void Give(size_t bytes);
  // Names what was refused since the last summary: at most once an interval unless forced.
  void Summarise(bool force);
  size_t bound() const { return bound_; }
  // A forked child's queues are empty: nothing is held or refused.
  void ForgetInChild();

 private:
  const size_t bound_;
  std::atomic<size_t> held_{0};
  std::atomic<uint64_t> refusedRecords_{0}, refusedLines_{0};
  std::atomic<int64_t> lastSummaryMs_{INT64_MIN / 2};
};

}  // namespace deridodazuv
