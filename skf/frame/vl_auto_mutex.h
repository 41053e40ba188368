// Scoped acquisition of a vl_mutex under a name: reopens the named mutex when the name changed. A scope
// releases the mutex it took, even when another scope has reopened the holder under a new name since.
#pragma once

#include <cstdint>

#include "skf/frame/vl_mutex.h"

namespace skf {

class vl_auto_mutex {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    vl_auto_mutex(vl_mutex& holder, const char* name, uint32_t timeout_ms = kInfinite);
    virtual ~vl_auto_mutex();
    vl_auto_mutex(const vl_auto_mutex&) = delete;
    vl_auto_mutex& operator=(const vl_auto_mutex&) = delete;

    // True when this scope holds the mutex.
    bool held() const { return held_; }

private:
    vl_mutex* owner_ = nullptr;
    named_mutex* record_ = nullptr;  // the holder's record when this scope began; kept until it ends
    bool held_ = false;
};

// The Win32 name for a requested name: unchanged when it contains "Global\\", else prefixed.
void global_mutex_name(const char* name, char out[256]);

}  // namespace skf
