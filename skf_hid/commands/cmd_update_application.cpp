/*
 * Runs two application commands on a device: a builder makes the APDU, a null one is refused
 * before the device is involved, and any other is moved into the helper that does the exchange.
 */
#include "skf_hid/commands/cmd_update_application.h"

#include "skf/commands/command_run.h"
#include "skf_hid/commands/hid_apdu_builder.h"

namespace skf {

int32_t cmd_UpdateApplication(device_base* device, ULONG app_id, const BYTE* record, ULONG length) {
    sc_apdu_ptr command = hid_apdu_builder::UpdateApplication(app_id, record, length);
    if (!command) return refuse_command();
    return run_status(device, std::move(command));
}

int32_t cmd_OpenApplicationAnswer(device_base* device, const char* name, BYTE* out, ULONG* length) {
    sc_apdu_ptr command = hid_apdu_builder::OpenApplication(name);
    if (!command) return refuse_command();
    return run_in_out(device, std::move(command), out, length);
}

}  // namespace skf
