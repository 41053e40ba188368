/*
 * Starts a holder with an empty name and, at destruction, unlocks then frees its record.
 */
#include "skf/frame/vl_mutex.h"

#include <cstring>

namespace skf {

vl_mutex::vl_mutex() { std::memset(name, 0, sizeof(name)); }

vl_mutex::~vl_mutex() {
    if (record) {
        named_mutex_unlock(record);
        named_mutex_free(record);
        record = nullptr;
    }
}

}  // namespace skf
