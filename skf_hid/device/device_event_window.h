// The device-event wait of this build: a hidden window of the waiting thread that receives the
// device-change notifications of USB devices and CD-ROM interfaces and turns those that match the
// device filter string into private messages. No thread is started.
#pragma once

#include <cstdint>

#include "platform/window.h"

namespace skf {
namespace hid {

// Waits on the calling thread's event window (made by the thread's first wait, kept after
// arrivals and removals, destroyed by a cancellation) for the next message: event 1 arrived,
// 2 left, 3 cancelled. 0, or 1 when the window cannot be made.
int32_t wait_device_event(const char* filter, int32_t* event);
// Posts the cancel message to every event window; one that no thread waits on keeps it for the
// next wait of its thread. 0.
int32_t cancel_device_event_wait();

// Window "vadiravi<product word>_<thread id>" for the calling thread, registered for the two
// interface classes; 0, or 1 when the window cannot be made.
int32_t create_device_event_window();
// Unregisters the notifications of the calling thread's window and destroys it.
void destroy_device_event_window();
// WM_DEVICECHANGE: volumes post the left message; interface records post what the matching gives.
LRESULT CALLBACK device_event_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace hid
}  // namespace skf
