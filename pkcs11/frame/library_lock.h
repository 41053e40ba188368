// The library lock: one mutex made by the CreateMutex callback of C_Initialize (the caller's four
// callbacks or the library's own named mutex), held by every entry point for its whole call.
#pragma once

#include <memory>
#include <mutex>

#include "pkcs11/frame/ck.h"

namespace pkcs11 {

struct mutex_callbacks {
    CK_CREATEMUTEX create;
    CK_DESTROYMUTEX destroy;
    CK_LOCKMUTEX lock;
    CK_UNLOCKMUTEX unlock;
};

// The library's own callbacks: the machine-wide named mutex "Global\\BrioPkcs11Mutex_" followed by
// the core's name word, recursive for its owner.
mutex_callbacks own_mutex_callbacks();
const char* own_mutex_prefix();

class library_lock {
public:
    static library_lock& instance();

    // Makes the library mutex (an earlier one is let go first); CKR_CANT_LOCK when the callback
    // fails or gives no mutex.
    CK_RV create(const mutex_callbacks& callbacks);
    // Lets the mutex go: it is destroyed once the last entry point holding it has left.
    void release();
    // In a child after fork(): forgets the parent's mutex without touching it.
    void forget();
    bool exists();

private:
    friend class library_frame;
    struct held_mutex;
    std::shared_ptr<held_mutex> current();

    std::mutex guard_;
    std::shared_ptr<held_mutex> mutex_;
};

// Holds the library lock for its scope (nothing when no library mutex exists).
class library_frame {
public:
    library_frame();
    ~library_frame();
    library_frame(const library_frame&) = delete;
    library_frame& operator=(const library_frame&) = delete;

private:
    std::shared_ptr<library_lock::held_mutex> held_;
};

}  // namespace pkcs11
