// Load of the library: a freshly loaded library works with its own filter string and OEM name
// word. At unload the device list's destructor destroys every device object with all below it.
#include "skf/frame/enum_strings.h"

namespace {

__attribute__((constructor)) void library_attach() {
    skf::set_enum_device_string(skf::kLoadDeviceFilter, skf::kLoadOemName);
}

}  // namespace
