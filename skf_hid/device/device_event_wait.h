// Bodies of this build's SKF_WaitForDevEvent and SKF_CancelWaitForDevEvent over its event window.
#pragma once

#include <cstdint>

namespace skf {
namespace hid {

// Waits without the export lock, then re-enumerates under it and gives the names of the new
// devices (event 1) or of the gone ones (event 2), waiting again while there are none; a
// cancellation answers SAR_NOT_EVENTERR. *size: the buffer's room in, the list's length out.
uint32_t wait_for_dev_event(char* names, uint32_t* size, uint32_t* event);
uint32_t cancel_wait_for_dev_event();

}  // namespace hid
}  // namespace skf
