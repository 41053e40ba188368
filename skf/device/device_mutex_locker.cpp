/*
 * Ties a device lock to one named mutex whose record is made by open() and freed by release().
 * Between the two, lock() and unlock() pass straight to that record; outside them they do nothing.
 * The holder outlives release(), so the same locker can be opened again, under another name if
 * wanted.
 */
#include <cstdio>
#include <cstring>

#include "skf/device/device_locker.h"

namespace skf {

device_mutex_locker::device_mutex_locker() { full_name_[0] = '\0'; }

device_mutex_locker::~device_mutex_locker() {
    release();
    delete holder_;
}

int32_t device_mutex_locker::open(const char* name, uint32_t) {
    char full[kNameSize];
    // The name "abc" gives "Global\abc"; a longer result is cut to 255 characters.
    std::snprintf(full, sizeof(full), "Global\\%s", name ? name : "");
    if (holder_ == nullptr) holder_ = new vl_mutex;
    if (holder_->record == nullptr) holder_->record = named_mutex_new();
    // An open record keeps its mutex and full_name_, whatever name is passed now.
    if (!holder_->record->opened) {
        // A failed creation leaves the record unopened: lock, unlock and release then do nothing.
        named_mutex_open(holder_->record, full);
        std::memcpy(full_name_, full, sizeof(full_name_));
    }
    return 0;
}

int32_t device_mutex_locker::lock(uint32_t timeout_ms) {
    if (holder_ && holder_->record) named_mutex_lock(holder_->record, timeout_ms);
    return 0;
}

int32_t device_mutex_locker::unlock() {
    if (holder_ && holder_->record) named_mutex_unlock(holder_->record);
    return 0;
}

int32_t device_mutex_locker::release() {
    if (holder_ && holder_->record) {
        named_mutex_free(holder_->record);
        // Cleared so that a second release, or the destructor's, does not free the record again.
        holder_->record = nullptr;
    }
    return 0;
}

long device_mutex_locker::holds() const {
    return holder_ && holder_->record ? holder_->record->lock_count : 0;
}

}  // namespace skf
