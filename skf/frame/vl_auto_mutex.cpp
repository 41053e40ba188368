#include "skf/frame/vl_auto_mutex.h"

#include <cstdio>
#include <cstring>

namespace skf {

void global_mutex_name(const char* name, char out[256]) {
    if (find_substring(name, "Global\\"))
        std::snprintf(out, 256, "%s", name);
    else
        std::snprintf(out, 256, "Global\\%s", name);
}

vl_auto_mutex::vl_auto_mutex(vl_mutex& holder, const char* name, uint32_t timeout_ms) {
    if (name == nullptr) name = "";
    if (find_substring(holder.name, name) == nullptr) {
        named_mutex_free(holder.record);
        holder.record = nullptr;
        std::snprintf(holder.name, sizeof(holder.name), "%s", name);
    }
    if (holder.record == nullptr) holder.record = named_mutex_new();
    if (!holder.record->opened) {
        char full[256];
        global_mutex_name(name, full);
        named_mutex_open(holder.record, full);
    }
    owner_ = &holder;
    if (holder.record->opened) held_ = named_mutex_lock(holder.record, timeout_ms) > 0;
}

vl_auto_mutex::~vl_auto_mutex() {
    // A scope whose wait failed holds nothing and must not take away another thread's hold.
    if (owner_ && held_) named_mutex_unlock(owner_->record);
}

}  // namespace skf
