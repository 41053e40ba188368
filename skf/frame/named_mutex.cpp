/*
 * Wraps a platform mutex in a heap record whose lock_count follows the holds taken through it. A
 * record is created, opened once, locked and unlocked in pairs, then freed; locking or unlocking
 * it before it is opened returns 0 and changes nothing. The options and the before-wait hook are
 * shared by all records of the process.
 */
#include "skf/frame/named_mutex.h"

#include <atomic>
#include <cstring>

#include "platform/kernel.h"

namespace skf {
namespace {

#if defined(SKF_EARLY_CORE)
named_mutex_options g_options = {false, 0};
#else
named_mutex_options g_options = {true, 5};
#endif

std::atomic<void (*)()> g_before_wait{nullptr};

// After a successful wait this sleep runs with the mutex held, so it lengthens each hold; after an
// abandoned one the ownership has already been given back.
void pause_after_lock() {
    if (g_options.sleep_after_lock_ms) sleep_ms(g_options.sleep_after_lock_ms);
}

// With a hook set, a zero-time probe comes first, so the hook runs only when the mutex is really
// taken. An abandoned or failed probe goes straight to the caller, and the full time-out starts
// after the hook has returned.
DWORD wait_for(HANDLE handle, uint32_t timeout_ms) {
    void (*hook)() = g_before_wait.load(std::memory_order_acquire);
    if (hook == nullptr || timeout_ms == 0) return WaitForSingleObject(handle, timeout_ms);
    const DWORD at_once = WaitForSingleObject(handle, 0);
    if (at_once != WAIT_TIMEOUT) return at_once;
    hook();
    return WaitForSingleObject(handle, timeout_ms);
}

}  // namespace

named_mutex_options named_mutex_get_options() { return g_options; }
void named_mutex_set_options(const named_mutex_options& options) { g_options = options; }

named_mutex* named_mutex_new() {
    named_mutex* record = new named_mutex;
    record->handle = nullptr;
    record->opened = 0;
    record->lock_count = 0;
    record->scopes = 0;
    return record;
}

int named_mutex_open(named_mutex* record, const char* name) {
    if (record == nullptr || record->opened) return 0;
    SECURITY_DESCRIPTOR sd;
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION)) return 1;
    // A DACL that is present but null grants access to everyone, which lets processes of other
    // users open the same mutex.
    if (!SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE)) return 2;
    SECURITY_ATTRIBUTES sa;
    sa.nLength = 12;
    sa.lpSecurityDescriptor = &sd;
    sa.bInheritHandle = FALSE;
    HANDLE h = CreateMutexA(&sa, FALSE, name);
    if (h == nullptr && g_options.retry_without_attributes) h = CreateMutexA(nullptr, FALSE, name);
    if (h == nullptr) return 3;
    record->handle = h;
    record->opened = 1;
    return 0;
}

LONG named_mutex_lock(named_mutex* record, uint32_t timeout_ms) {
    if (record == nullptr || !record->opened) return 0;
    for (;;) {
        DWORD r = wait_for(record->handle, timeout_ms);
        if (r == WAIT_OBJECT_0) {
            LONG count = InterlockedIncrement(&record->lock_count);
            pause_after_lock();
            return count;
        }
        // An abandoned wait also grants ownership: without the release, the next wait would add a
        // second hold while lock_count records one. The new wait gets the full time-out again.
        if (r == WAIT_ABANDONED) {
            // The previous owner ended without releasing: give the ownership back and wait anew.
            ReleaseMutex(record->handle);
            pause_after_lock();
            continue;
        }
        return -1;
    }
}

void named_mutex_before_wait(void (*hook)()) { g_before_wait.store(hook, std::memory_order_release); }

// A result of 0 can mean that the last hold ended or that nothing was released.
LONG named_mutex_unlock(named_mutex* record) {
    if (record == nullptr || record->handle == nullptr || record->lock_count <= 0) return 0;
    // A release by a thread that does not own the mutex changes nothing and is not counted.
    if (!ReleaseMutex(record->handle)) return 0;
    return InterlockedDecrement(&record->lock_count);
}

int named_mutex_free(named_mutex* record) {
    if (record == nullptr) return 0;
    while (record->lock_count > 0) {
        // ReleaseMutex fails for holds of another thread, and the break keeps the loop from
        // spinning on them. The record is deleted even then, so no other thread may still be using
        // it.
        if (record->handle == nullptr || !ReleaseMutex(record->handle)) break;
        InterlockedDecrement(&record->lock_count);
    }
    if (record->handle) CloseHandle(record->handle);
    delete record;
    return 0;
}

int sleep_ms(uint32_t ms) {
    Sleep(ms);
    return 0;
}

const char* find_substring(const char* text, const char* part) {
    if (text == nullptr || part == nullptr) return nullptr;
    return std::strstr(text, part);
}

}  // namespace skf
