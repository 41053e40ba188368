#include "skf/frame/export_lock.h"

#include "skf/frame/enum_strings.h"
#include "skf/frame/process_lifetime.h"

namespace skf {

vl_mutex& export_lock() {
    static vl_mutex* lock = until_unload(new vl_mutex);
    return *lock;
}

export_guard::export_guard() : lock_(export_lock(), device_filter_string()) {}

}  // namespace skf
