// Load of the library: a freshly loaded library works with its own filter string and OEM name
// word. The library is resident: the device list and every device object live for the process.
#include "skf/frame/enum_strings.h"

namespace {

__attribute__((constructor)) void library_attach() {
    skf::set_enum_device_string(skf::kLoadDeviceFilter, skf::kLoadOemName);
}

}  // namespace
