/*
 * Gives the answers of a transport that replaces nothing: opening, closing and moving data fail
 * with -1, while the state, removal and fast-path calls give neutral values. The working part is a
 * pair of named mutexes, one for the device and one for transactions. Both names are built from
 * the virtual lock_name(), so a transport that replaces it renames both.
 */
#include "skf/device/device_base.h"

#include <cstdio>
#include <cstring>

namespace skf {

device_base::device_base() = default;

device_base::~device_base() {
    device_locker_.release();
    transaction_locker_.release();
}

int32_t device_base::open() { return -1; }
int32_t device_base::close() { return -1; }
int32_t device_base::reserved3(uint32_t, uint32_t, uint32_t) { return -1; }
int32_t device_base::send(const uint8_t*, uint32_t) { return -1; }
int32_t device_base::receive(uint8_t*, uint32_t*) { return -1; }
int32_t device_base::send_ex(const uint8_t*, uint32_t, const uint8_t*, uint32_t) { return -1; }
int32_t device_base::receive_ex(const uint8_t*, uint32_t, uint8_t*, uint32_t*) { return -1; }

int32_t device_base::transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length) {
    (void)command; (void)length; (void)out; (void)out_length;
    return -1;
}

int32_t device_base::set_timeout(uint32_t) { return -1; }
const char* device_base::path() { return nullptr; }
const char* device_base::lock_name() { return nullptr; }
void device_base::set_lock_name(const char*) {}
int32_t device_base::set_state(int32_t) { return 0; }
int32_t device_base::state() { return kDevAnyState; }
int32_t device_base::transport_type() { return kTransportNone; }
// 0 means present, so a transport that does not replace this is never reported gone by it.
int32_t device_base::check_removed() { return 0; }
uint32_t device_base::os_handle() { return 0; }

int32_t device_base::lock_by_name(uint32_t timeout_ms, const char* name) {
    if (name == nullptr) name = "";
    // A locker open under a different name is released first, so that open below takes the new
    // one. An empty name is found in every string and releases nothing.
    if (std::strstr(device_locker_.full_name(), name) == nullptr) device_locker_.release();
    if (device_locker_.open(name, 0) != 0) return 1;
    device_locker_.lock(timeout_ms);
    return 0;
}

int32_t device_base::lock(uint32_t timeout_ms) { return lock_by_name(timeout_ms, lock_name()); }

int32_t device_base::unlock() {
    device_locker_.unlock();
    return 0;
}

int32_t device_base::begin_transaction(uint32_t timeout_ms) {
    char name[256];
    const char* base = lock_name();
    // The suffix keeps this mutex apart from the one lock() takes: "A" gives "A_trans", a null
    // name gives "_trans". A long name is cut to 255 characters.
    std::snprintf(name, sizeof(name), "%s_trans", base ? base : "");
    if (std::strstr(transaction_locker_.full_name(), name) == nullptr) transaction_locker_.release();
    if (transaction_locker_.open(name, 0) != 0) return 1;
    transaction_locker_.lock(timeout_ms);
    return 0;
}

int32_t device_base::end_transaction() {
    transaction_locker_.unlock();
    return 0;
}

int32_t device_base::query_max_transfer(uint32_t* value) {
    if (value) *value = 0;
    return 0;
}

int32_t device_base::vendor_control(uint32_t) { return 0; }

int32_t device_base::exchange_sectors(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*,
                                      uint32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t*) {
    return 0;
}

}  // namespace skf
