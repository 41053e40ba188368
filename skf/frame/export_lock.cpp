/*
 * Supplies the one export lock of the process and takes it under the current filter string.
 */
#include "skf/frame/export_lock.h"

#include "skf/frame/enum_strings.h"

namespace skf {

vl_mutex& export_lock() {
    // Never deleted, so an export called during process exit still finds it.
    static vl_mutex* lock = new vl_mutex;
    return *lock;
}

export_guard::export_guard() : lock_(export_lock(), device_filter_string()) {}

}  // namespace skf
