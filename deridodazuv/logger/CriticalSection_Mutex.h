// Mutex_Base over one Win32 critical section.
#pragma once

#include "deridodazuv/logger/Mutex_Base.h"
#include "platform/kernel.h"

namespace deridodazuv {

// The owning thread may enter again, and each Lock then needs its own Unlock. Copying is deleted
// because a CRITICAL_SECTION must not be copied or moved.
class CriticalSection_Mutex : public Mutex_Base {
 public:
  CriticalSection_Mutex();
  ~CriticalSection_Mutex() override;
  CriticalSection_Mutex(const CriticalSection_Mutex&) = delete;
  CriticalSection_Mutex& operator=(const CriticalSection_Mutex&) = delete;
  void Lock() override;
  void Unlock() override;

 private:
  CRITICAL_SECTION section_;
};

}  // namespace deridodazuv
