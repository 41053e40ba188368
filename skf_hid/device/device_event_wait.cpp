/*
 * Joins the shared wait routine to this build's event window: the callback reads the device filter
 * string at each call and blocks in wait_device_event until an event comes.
 */
#include "skf_hid/device/device_event_wait.h"

#include "skf/device/device_exports.h"
#include "skf/frame/enum_strings.h"
#include "skf_hid/device/device_event_window.h"

namespace skf {
namespace hid {

uint32_t wait_for_dev_event(char* names, uint32_t* size, uint32_t* event) {
    return skf::wait_for_dev_event_using(
        [](int32_t* result) { return hid::wait_device_event(device_filter_string(), result); }, names, size, event);
}

uint32_t cancel_wait_for_dev_event() { return static_cast<uint32_t>(cancel_device_event_wait()); }

}  // namespace hid
}  // namespace skf
