// The export lock: one named mutex, "Global\\" followed by the device filter string, taken by every
// locking export for its whole run.
#pragma once

#include "skf/frame/vl_auto_mutex.h"
#include "skf/frame/vl_mutex.h"

namespace skf {

vl_mutex& export_lock();

// Scoped hold of the export lock under the current device filter string (infinite wait). A lock that
// cannot be opened or taken holds nothing: the export then answers SAR_FAIL and does nothing.
class export_guard {
public:
    export_guard();
    export_guard(const export_guard&) = delete;
    export_guard& operator=(const export_guard&) = delete;

    bool held() const { return lock_.held(); }

private:
    vl_auto_mutex lock_;
};

}  // namespace skf
