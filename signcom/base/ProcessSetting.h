// A value the whole process reads and that configuration may replace, guarded by its own lock.
#pragma once

#include <mutex>
#include <utility>

namespace signcom {

template <typename T>
class ProcessSetting {
 public:
  explicit ProcessSetting(T initial) : value_(std::move(initial)) {}
  T Get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return value_;
  }
  void Set(const T& value) {
    std::lock_guard<std::mutex> guard(lock_);
    value_ = value;
  }

 private:
  mutable std::mutex lock_;
  T value_;
};

}  // namespace signcom
