/*
 * Keeps results of container reads in process memory, so a repeat read needs no token command. A
 * cache serves one handle at a time with one slot per flag: callers try hit, run prepare on a
 * miss, read the token, then store. The methods take no lock, so callers must hold the export
 * lock.
 */
#include "skf/exports/container_cache.h"

#include <cstring>

#include "skf/frame/core_profile.h"
#include "skf/frame/export_lock.h"

namespace skf {

container_cache& container_cache::certificates() {
    static container_cache* cache = new container_cache(kCertSlotSize);
    return *cache;
}

container_cache& container_cache::public_keys() {
    static container_cache* cache = new container_cache(kKeySlotSize);
    return *cache;
}

container_cache::container_cache(uint32_t slot_size) : slot_size_(slot_size) {
    for (uint8_t*& slot : slots_) slot = new uint8_t[slot_size]();
}

container_cache::~container_cache() {
    for (uint8_t* slot : slots_) delete[] slot;
}

const uint8_t* container_cache::hit(uint32_t handle, uint32_t flag, uint32_t* length) const {
    if (handle == 0 || handle != handle_ || flag > 1 || lengths_[flag] == 0) return nullptr;
    *length = lengths_[flag];
    return slots_[flag];
}

void container_cache::prepare(uint32_t handle) {
    if (handle != handle_) clear();
}

void container_cache::store(uint32_t handle, uint32_t flag, const uint8_t* data, uint32_t length) {
    if (!kCoreProfile.container_caches || flag > 1 || length > slot_size_) return;
    // The other flag's slot is left as it is, so prepare must have run first; otherwise the old
    // container's bytes would answer for the new handle. A length of 0 marks the slot empty.
    handle_ = handle;
    if (length) std::memcpy(slots_[flag], data, length);
    lengths_[flag] = length;
}

void container_cache::clear() {
    handle_ = 0;
    type_ = 0;
    for (int i = 0; i < 2; ++i) {
        std::memset(slots_[i], 0, slot_size_);
        lengths_[i] = 0;
    }
}

void clear_container_caches() {
    export_guard lock;
    if (!lock.held()) return;
    container_cache::certificates().clear();
    container_cache::public_keys().clear();
}

}  // namespace skf
