// Cross-process named mutexes ("Global\\" names, null DACL): a small record around a Win32 mutex.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace skf {

struct named_mutex {
    HANDLE handle;         // null until opened and after it is closed
    int opened;            // 1 once created or opened
    volatile LONG lock_count;  // holds this process has; changed with interlocked operations
    LONG scopes;               // scoped locks that use the record; changed under their own lock
};

// Behaviour switches that differ between builds of the core.
struct named_mutex_options {
    bool retry_without_attributes;  // open again with default security when the first create fails
    uint32_t sleep_after_lock_ms;   // pause after each acquisition (and after an abandoned release)
};
named_mutex_options named_mutex_get_options();
void named_mutex_set_options(const named_mutex_options& options);

named_mutex* named_mutex_new();
// 0 on success or when the record is null or already opened; 1 security descriptor, 2 DACL,
// 3 no mutex could be created or opened.
int named_mutex_open(named_mutex* record, const char* name);
// The lock count after this hold (1 or more), -1 on time-out or failure, 0 when the record is null
// or not opened.
LONG named_mutex_lock(named_mutex* record, uint32_t timeout_ms);
// Run by a lock that finds the mutex held by another and is about to wait (not by a lock with a
// time-out of 0): what the process holds that the holder may be waiting for is given back first.
void named_mutex_before_wait(void (*hook)());
// The lock count after the release, or 0 when nothing was released.
LONG named_mutex_unlock(named_mutex* record);
// Releases every hold this thread can release, closes the handle and frees the record. Returns 0.
int named_mutex_free(named_mutex* record);

// Sleeps (through the platform clock) and returns 0.
int sleep_ms(uint32_t ms);

// First position of part inside text, or null (also for null arguments).
const char* find_substring(const char* text, const char* part);

}  // namespace skf
