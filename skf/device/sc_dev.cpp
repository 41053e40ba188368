/*
 * Forwards plain function calls to the single device proxy, which does the locking and checks the
 * device pointers. The walk functions add a filter by state on top of the proxy's own cursor, so
 * sc_dev_first has to come before sc_dev_next. sc_dev_transmit adds a full-size reply buffer
 * between the transport and the caller, so that a short caller buffer is reported rather than
 * overrun.
 */
#include "skf/device/sc_dev.h"

#include <cstring>

#include "skf/device/device_base.h"
#include "skf/device/sc_device_proxy.h"
#include "skf/frame/status_word.h"

namespace skf {
namespace {

sc_device_proxy& proxy() { return sc_device_proxy::instance(); }

// Steps the proxy's walk until a device matches the filter; answers its name.
const char* walk(device_base* current, device_base** device, int32_t state_filter) {
    // The step moves the proxy's shared cursor, so a later sc_dev_next goes on after the device
    // found here.
    for (; current; current = proxy().next()) {
        int32_t state = kDevAnyState;
        // The result is not looked at: for a device the proxy refuses, state stays kDevAnyState
        // and matches only a filter of that value.
        proxy().state(current, &state);
        if (state_filter == kDevAnyState || state == state_filter) {
            if (device) *device = current;
            return proxy().name(current);
        }
    }
    if (device) *device = nullptr;
    return nullptr;
}

}  // namespace

int32_t sc_dev_refresh(const char* filter) {
    // The answer is the one refresh gave before the removed devices are dropped.
    int32_t listed = proxy().refresh(filter);
    proxy().drop_removed();
    return listed;
}

int32_t sc_dev_enumerate(int32_t* gone, int32_t* added, const char* filter) {
    // The number of listed devices is not passed on: callers get the gone and added counts, and
    // the result is 0 in each case.
    int32_t listed = 0;
    proxy().enumerate(&listed, gone, added, filter);
    return 0;
}

void sc_dev_drop_removed() { proxy().drop_removed(); }

int32_t sc_dev_mark_emptied() { return proxy().mark_emptied(); }

int32_t sc_dev_mark_filled() { return proxy().mark_filled(); }

std::vector<std::string> sc_dev_token_readers() { return proxy().token_readers(); }

device_base* sc_dev_create(const char* reader_name, uintptr_t card_handle) {
    return proxy().create_device(reader_name, card_handle);
}

int32_t sc_dev_remove(device_base* device) { return proxy().remove(device); }

// Starts the proxy's walk again from the beginning. There is one cursor for the process, so a
// second walk started before the first has ended moves the first one too.
const char* sc_dev_first(device_base** device, int32_t state_filter) {
    device_base* first = proxy().first();
    if (first == nullptr) {
        if (device) *device = nullptr;
        return nullptr;
    }
    return walk(first, device, state_filter);
}

const char* sc_dev_next(device_base** device, int32_t state_filter) {
    return walk(proxy().next(), device, state_filter);
}

device_base* sc_dev_find(const char* name) {
    device_base* device = nullptr;
    return proxy().find_by_name(name, &device) == 0 ? device : nullptr;
}

int32_t sc_dev_open(device_base* device) { return proxy().open(device); }
int32_t sc_dev_open_by_name(const char* name, device_base** device) { return proxy().open_by_name(name, device); }
int32_t sc_dev_close(device_base* device) { return proxy().close(device); }
const char* sc_dev_name(device_base* device) { return proxy().name(device); }
int32_t sc_dev_set_lock_name(device_base* device, const char* name) { return proxy().set_lock_name(device, name); }
int32_t sc_dev_os_handle(device_base* device, uint32_t* handle) { return proxy().os_handle(device, handle); }
int32_t sc_dev_lock(device_base* device, uint32_t timeout_ms) { return proxy().begin_transaction(device, timeout_ms); }
int32_t sc_dev_begin_transaction(device_base* device) { return proxy().begin_transaction_wait(device); }
int32_t sc_dev_end_transaction(device_base* device) { return proxy().end_transaction(device); }

int32_t sc_dev_transmit(device_base* device, const uint8_t* command, uint32_t length, uint8_t* reply,
                        uint32_t reply_capacity, uint32_t* reply_length) {
    // The transport hands over its whole reply: take it into a full-size buffer and copy only
    // what the caller has room for.
    uint8_t full[2048];
    // Goes in as the room in the buffer and comes back as the length of the reply.
    uint32_t full_length = sizeof(full);
    // A null reply_length is refused before anything is sent, with the same status word as a
    // failed transport.
    if (reply_length == nullptr || proxy().transmit(device, command, length, full, &full_length) != 0) {
        last_status_word = kSwSendFailed;
        return 1;
    }
    // A 258-byte reply for a 100-byte buffer stores 258 and answers 2; a null reply does the same.
    // The card has already run the command by then, so calling again with more room sends it a
    // second time.
    if (reply == nullptr || full_length > reply_capacity) {
        *reply_length = full_length;
        return 2;
    }
    std::memcpy(reply, full, full_length);
    *reply_length = full_length;
    return 0;
}

}  // namespace skf
