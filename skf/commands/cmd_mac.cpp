/*
 * Runs a MAC on the token in three steps: cmd_MacInit sends the IV and padding settings,
 * cmd_MacUpdate sends data, and cmd_MacFinal sends the last data and fetches the MAC. No state is
 * kept here, so each call names the key again by app_id, cont_id and key_id.
 */
#include "skf/commands/cmd_mac.h"

#include "skf/apdu/sc_mac_builder.h"
#include "skf/commands/command_run.h"

namespace skf {

namespace {
using B = sc_mac_builder;
}  // namespace

int32_t cmd_MacInit(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, ULONG alg_id, const BYTE* iv,
                    ULONG iv_length, ULONG padding_type, ULONG feedback_bits) {
    (void)alg_id;
    return run_status(device, B::MacInit(app_id, cont_id, key_id, iv, iv_length, padding_type, feedback_bits));
}

int32_t cmd_MacUpdate(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* data,
                      ULONG length) {
    return run_status(device, B::MacUpdate(app_id, cont_id, key_id, data, length));
}

int32_t cmd_MacFinal(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* data, ULONG length,
                     BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::MacFinal(app_id, cont_id, key_id, data, length), out, out_length);
}

}  // namespace skf
