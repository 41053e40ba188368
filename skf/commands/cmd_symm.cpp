/*
 * Sends the init, update and final commands of encryption and decryption, each as one exchange.
 * The init calls carry the IV, padding and feedback settings and return a status only; update and
 * final return data under the in/out length rule. No cipher state is kept on this side, and the
 * order of the calls is not checked here.
 */
#include "skf/commands/cmd_symm.h"

#include "skf/apdu/sc_symm_builder.h"
#include "skf/commands/command_run.h"

namespace skf {

namespace {
using B = sc_symm_builder;
}  // namespace

int32_t cmd_EncryptInit(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* iv,
                        ULONG iv_length, ULONG padding_type, ULONG feedback_bits) {
    return run_status(device, B::EncryptInit(app_id, cont_id, key_id, iv, iv_length, padding_type, feedback_bits));
}

// *out_length must hold the room in out on entry. A reply that does not fit gives 3 with
// *out_length unchanged, and by then the command has already been exchanged, so calling again
// sends the data a second time.
int32_t cmd_EncryptUpdate(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* data,
                          ULONG length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::EncryptUpdate(app_id, cont_id, key_id, data, length), out, out_length);
}

int32_t cmd_EncryptFinal(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* data,
                         ULONG length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::EncryptFinal(app_id, cont_id, key_id, data, length), out, out_length);
}

int32_t cmd_DecryptInit(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* iv,
                        ULONG iv_length, ULONG padding_type, ULONG feedback_bits) {
    return run_status(device, B::DecryptInit(app_id, cont_id, key_id, iv, iv_length, padding_type, feedback_bits));
}

int32_t cmd_DecryptUpdate(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* data,
                          ULONG length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::DecryptUpdate(app_id, cont_id, key_id, data, length), out, out_length);
}

// A null out is no size query: a non-empty reply then gives 3 and its length is not reported.
int32_t cmd_DecryptFinal(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* data,
                         ULONG length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::DecryptFinal(app_id, cont_id, key_id, data, length), out, out_length);
}

}  // namespace skf
