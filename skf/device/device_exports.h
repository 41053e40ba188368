// Bodies of the device exports: finding, opening and addressing a token as a whole, and the
// device-event wait. The exported C names forward here.
#pragma once

#include <cstdint>
#include <functional>

#include "skf/frame/skf_types.h"

namespace skf {

uint32_t enum_dev(BOOL present, char* names, uint32_t* size);
uint32_t connect_dev(const char* name, DEVHANDLE* device);
uint32_t disconnect_dev(DEVHANDLE device);
uint32_t get_dev_state(const char* name, uint32_t* state);
uint32_t set_label(DEVHANDLE device, const char* label);
uint32_t get_dev_info(DEVHANDLE device, DEVINFO* info);
uint32_t get_device_caps(DEVHANDLE device, DEVINFO* info, uint32_t* caps, uint32_t* caps2);
uint32_t get_short_dev_info(DEVHANDLE device, char* first, char* second);
uint32_t lock_dev(DEVHANDLE device, uint32_t timeout_ms);
uint32_t unlock_dev(DEVHANDLE device);
uint32_t begin_transaction(DEVHANDLE device);
uint32_t end_transaction(DEVHANDLE device);
// *reply_length in: room of the reply buffer, out: the reply's length.
uint32_t transmit(DEVHANDLE device, const BYTE* command, uint32_t length, BYTE* reply, uint32_t* reply_length);
uint32_t gen_random(DEVHANDLE device, BYTE* out, uint32_t length);

uint32_t wait_for_dev_event(char* names, uint32_t* size, uint32_t* event);
// The same for a caller of this process that ends its own waits: a cancel after cancels_seen
// (device_event_cancels) ends the wait, with no pause after it.
uint32_t wait_for_dev_event_since(uint64_t cancels_seen, char* names, uint32_t* size, uint32_t* event);
// The same body over another wait for the next device message (0, or non-zero when no wait can
// serve the thread; *result one of kWaitInserted, kWaitRemoved, kWaitCancelled).
using device_message_wait = std::function<int32_t(int32_t* result)>;
uint32_t wait_for_dev_event_using(const device_message_wait& wait, char* names, uint32_t* size, uint32_t* event);
uint32_t cancel_wait_for_dev_event();

}  // namespace skf
