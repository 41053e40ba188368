/*
 * Walks the devices that match a state filter and packs their names into the caller's buffer as
 * zero-terminated strings. Each device must open first, because the OEM test and the short info
 * are both read from the token. Listing also has a side effect: the label in the short info
 * becomes the device's lock name. A device that fails a step is passed over and the walk goes on.
 */
#include "skf/device/device_listing.h"

#include <cstring>
#include <string>

#include "skf/commands/cmd_dev_pin.h"
#include "skf/commands/cmd_vendor.h"
#include "skf/device/device_base.h"
#include "skf/device/sc_dev.h"
#include "skf/frame/enum_strings.h"

namespace skf {
namespace {

constexpr uint32_t kOemSize = 128;
constexpr uint32_t kOemOffset = 128;  // the OEM name lives in the second half of the OEM area

// False when the token carries OEM information that the OEM name word does not accept.
bool oem_accepted(device_base* device) {
    uint8_t oem[kOemSize] = {};
    ULONG length = kOemSize;
    if (cmd_ReadOemInfo(device, kOemOffset, oem, &length) != 0) return true;  // not tested
    if (oem[0] == 0xFF) return true;
    // A name may fill all 128 bytes without a zero, so its length is bounded here.
    std::string text(reinterpret_cast<const char*>(oem), strnlen(reinterpret_cast<const char*>(oem), kOemSize));
    const char* word = oem_name_word();
    return text.empty() || std::strcmp(word, "*") == 0 || text == word;
}

}  // namespace

uint32_t list_named_devices(char* buffer, uint32_t capacity, int32_t state_filter) {
    uint32_t used = 0;
    device_base* device = nullptr;
    sc_dev_first(&device, state_filter);
    while (device) {
        if (sc_dev_open(device) != 0) {
            sc_dev_next(&device, state_filter);
            continue;
        }
        if (!oem_accepted(device)) {
            device_base* hidden = device;
            sc_dev_close(hidden);
            // The walk moves on before the removal, while the device it steps from still exists.
            sc_dev_next(&device, state_filter);
            sc_dev_remove(hidden);
            continue;
        }
        uint8_t record[kShortDevInfoSize] = {};
        if (cmd_GetShortDevInfo(device, record, sizeof(record)) != 0) {
            sc_dev_next(&device, state_filter);
            continue;
        }
        char label[33] = {};
        std::memcpy(label, record + 32, 32);
        sc_dev_set_lock_name(device, label);
        if (const char* name = sc_dev_name(device)) {
            uint32_t n = static_cast<uint32_t>(std::strlen(name)) + 1;
            // With capacity 10 and used 6, a 3-character name (n = 4) still fits; a longer one is
            // skipped, but a shorter one after it may fit.
            if (buffer && used + n <= capacity) {  // names beyond the buffer are left out
                std::memcpy(buffer + used, name, n);
                used += n;
            }
        }
        sc_dev_next(&device, state_filter);
    }
    return used;
}

}  // namespace skf
