// The connection steps of the device object: they reach the token through the device proxy and
// the command layer.
#include <cstring>

#include "skf/commands/cmd_dev_pin.h"
#include "skf/device/sc_dev.h"
#include "skf/device/sc_device_proxy.h"
#include "skf/frame/sar_error.h"
#include "skf/frame/status_word.h"
#include "skf/objects/gm_sc_dev.h"

namespace skf {

// Opens the listed device whose lock name equals name, then fills this object from the record that
// the command layer reads. transport and connected are set before that first command, and both
// stay set when it fails.
uint32_t gm_sc_dev::connect() {
    device_base* device = nullptr;
    int32_t rc = sc_dev_open_by_name(name, &device);
    if (rc != 0) return static_cast<uint32_t>(rc);
    transport = device;
    connected = 1;
    uint8_t record[kDevInfoSize] = {};
    rc = cmd_GetDevInfo(device, record, sizeof(record));
    if (rc != 0) return command_error(rc);
    apply_dev_info(record);
    uint32_t transfer = 0;
    // The limit is optional: when the query fails, max_transfer keeps its earlier value and the
    // connection still succeeds.
    if (sc_device_proxy::instance().query_max_transfer(device, &transfer) == 0) max_transfer = transfer;
    return 0;
}

uint32_t gm_sc_dev::attach(const char* reader_name, uintptr_t card_handle) {
    device_base* device = sc_dev_create(reader_name, card_handle);
    if (device == nullptr) return 1;
    transport = device;
    connected = 1;
    uint8_t record[kShortDevInfoSize] = {};
    int32_t rc = cmd_GetShortDevInfo(device, record, sizeof(record));
    // A read that fails with status word 0x6F00 does not stop the attach, so the label below may
    // then come from the zeroed record.
    if (rc != 0 && last_status_word != 0x6F00) return command_error(rc);
    apply_short_dev_info();
    char label[33] = {};
    // The label is bytes 32 to 63 of the record; the 33rd byte of the buffer stays zero and ends
    // the string.
    std::memcpy(label, record + 32, 32);
    sc_dev_set_lock_name(device, label);
    return 0;
}

}  // namespace skf
