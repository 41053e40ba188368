// An abstract lock, and the scoped guard the logger takes it through.
#pragma once

namespace deridodazuv {

class Mutex_Base {
 public:
  virtual ~Mutex_Base() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class ScopedLock {
 public:
  explicit ScopedLock(Mutex_Base& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~ScopedLock() { mutex_.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Mutex_Base& mutex_;
};

}  // namespace deridodazuv
