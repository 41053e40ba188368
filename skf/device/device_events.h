// The device-event wait: a hidden window of the waiting thread, the reader watcher and its sink.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace skf {

// Wait results.
enum : int32_t {
    kWaitInserted = 1,
    kWaitRemoved = 2,
    kWaitCancelled = 3,
};

// The strtok split at "," without removing blanks; 1 without a first token, 2 without a second.
int32_t split_device_filter(const char* filter, char* first, char* second, char* rest);

// Process-wide state read by the sink.
HWND device_event_window();
std::string device_event_word();

// Window "vadiravi<word>_<thread id>"; 0, or 1 when it cannot be made.
int32_t create_device_event_window();
void destroy_device_event_window();

// Cancels so far; a wait passes the count it started with.
uint64_t device_event_cancels();
// Waits for the next device message of the calling thread's window; 0 with the result, or 1
// when no window can serve this thread. A cancel after cancels_seen gives the result cancelled.
// Each message is followed by a 100 ms pause; pause_on_cancel false leaves it out after a cancel.
int32_t wait_device_event(const char* filter, int32_t* result, uint64_t cancels_seen, bool pause_on_cancel = true);
// Stops and deletes the watcher (its end posts the cancel message) and ends the waits begun
// before it; 0.
uint32_t cancel_device_event_wait();
// True while a watcher exists.
bool device_event_watcher_exists();

// Names of the devices in the gone state, each followed by a zero, then drops them; the number of
// characters written (at most capacity).
uint32_t list_removed_devices(char* buffer, uint32_t capacity);

}  // namespace skf
