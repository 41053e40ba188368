// Load and unload of the library: the filter string and OEM name word of a freshly loaded
// library, and every device object destroyed at unload.
#include "skf/frame/enum_strings.h"
#include "skf/objects/gm_sc_dev_list.h"

namespace {

__attribute__((constructor)) void library_attach() {
    skf::set_enum_device_string(skf::kLoadDeviceFilter, skf::kLoadOemName);
}

__attribute__((destructor)) void library_detach() { skf::gm_sc_dev_list::instance().destroy_all(); }

}  // namespace
