/*
 * Passes each operation to the matching Win32 call on one section, which exists exactly as long as
 * the object does.
 */
#include "deridodazuv/logger/CriticalSection_Mutex.h"

namespace deridodazuv {

CriticalSection_Mutex::CriticalSection_Mutex() { InitializeCriticalSection(&section_); }

CriticalSection_Mutex::~CriticalSection_Mutex() { DeleteCriticalSection(&section_); }

void CriticalSection_Mutex::Lock() { EnterCriticalSection(&section_); }

void CriticalSection_Mutex::Unlock() { LeaveCriticalSection(&section_); }

}  // namespace deridodazuv
