// Plain wrappers of the device proxy for the exports and the device object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skf {

class device_base;

int32_t sc_dev_refresh(const char* filter);
int32_t sc_dev_enumerate(int32_t* gone, int32_t* added, const char* filter);
void sc_dev_drop_removed();
// Marks gone the devices that held a token and whose reader now holds none; their number.
int32_t sc_dev_mark_emptied();
// Marks new the unconnected devices whose reader now holds a token; their number.
int32_t sc_dev_mark_filled();
// Readers whose token the device list holds (devices not gone that hold a token).
std::vector<std::string> sc_dev_token_readers();
device_base* sc_dev_create(const char* reader_name, uintptr_t card_handle);
int32_t sc_dev_remove(device_base* device);
// Walk of the device list by state (kDevAnyState: every device); answers the device's name.
const char* sc_dev_first(device_base** device, int32_t state_filter);
const char* sc_dev_next(device_base** device, int32_t state_filter);
device_base* sc_dev_find(const char* name);
int32_t sc_dev_open(device_base* device);
int32_t sc_dev_open_by_name(const char* name, device_base** device);
int32_t sc_dev_close(device_base* device);
const char* sc_dev_name(device_base* device);
int32_t sc_dev_set_lock_name(device_base* device, const char* name);
int32_t sc_dev_os_handle(device_base* device, uint32_t* handle);
int32_t sc_dev_lock(device_base* device, uint32_t timeout_ms);
int32_t sc_dev_begin_transaction(device_base* device);
int32_t sc_dev_end_transaction(device_base* device);
// Raw command on the transport into a caller buffer of reply_capacity bytes; the reply length is
// stored. Failure: last_status_word 0x8003, result 1. A reply longer than the buffer: result 2 with
// the needed length, nothing copied.
int32_t sc_dev_transmit(device_base* device, const uint8_t* command, uint32_t length, uint8_t* reply,
                        uint32_t reply_capacity, uint32_t* reply_length);

}  // namespace skf
