// Load of the library: the device filter string and name word of this build, the named-mutex
// options of its core, and the proxy pointed at this build's device manager. The library is
// resident: the device manager and its devices live for the process.
#include "skf/device/sc_device_proxy.h"
#include "skf/frame/named_mutex.h"
#include "skf_hid/device/device_manager.h"
#include "skf_hid/exports/load_settings.h"
#include "skf/include/tokensuite/skf.h"

namespace {

__attribute__((constructor)) void library_attach() {
    skf::named_mutex_set_options(skf::kHidMutexOptions);
    skf::sc_device_proxy::instance().bind(&skf::device_manager::instance());
    VLF_SetEnumDeviceString(skf::kHidDeviceFilter, skf::kHidNameWord);
}

}  // namespace
