/*
 * Runs the management commands by pairing a builder with the reply rule that suits its answer:
 * status only, fixed fields, or a copy into the caller's buffer.
 */
#include "skf/commands/cmd_vendor.h"

#include "skf/apdu/sc_vendor_builder.h"
#include "skf/commands/command_run.h"
#include "skf/frame/byte_order.h"

namespace skf {

namespace {
using B = sc_vendor_builder;
}  // namespace

int32_t cmd_Format(device_base* device, const BYTE* dev_info, const BYTE* key_field, ULONG first_retry,
                   ULONG second_retry, ULONG option) {
    return run_status(device, B::Format(dev_info, key_field, first_retry, second_retry, option));
}

// At least four reply bytes are required: 00 01 00 00 gives 65536, while three bytes give 3 and
// leave *capacity alone.
int32_t cmd_GetFSMaxCap(device_base* device, ULONG* capacity) {
    return run_fields(device, B::GetFSMaxCap(), 4, [&](const BYTE* r, ULONG) { put_field(capacity, load_be32(r)); });
}

// Needs one byte only, so it accepts a short reply that cmd_GetFSMaxCap turns down.
int32_t cmd_GetFormatStatus(device_base* device, ULONG* status) {
    return run_fields(device, B::GetFSMaxCap(), 1, [&](const BYTE* r, ULONG) { put_field(status, r[0]); });
}

int32_t cmd_GetRawHWSN(device_base* device, BYTE* out, ULONG* length) {
    return run_in_out(device, B::GetRawHWSN(), out, length);
}

int32_t cmd_BackToBootloader(device_base* device, const char* text) {
    return run_status(device, B::BackToBootloader(text));
}

int32_t cmd_ReadOemInfo(device_base* device, ULONG offset, BYTE* out, ULONG* length) {
    // This test must come first: *length is read to build the command, before run_in_out makes its
    // own null check.
    if (length == nullptr) return refuse_command();
    return run_in_out(device, B::ReadOemInfo(offset, *length), out, length);
}

int32_t cmd_WriteOemInfo(device_base* device, ULONG offset, BYTE* data, ULONG length) {
    return run_capacity(device, B::WriteOemInfo(offset, data, length), data, length);
}

int32_t cmd_LockCos(device_base* device, const BYTE* data, ULONG length) {
    return run_status(device, B::LockCos(data, length));
}

}  // namespace skf
