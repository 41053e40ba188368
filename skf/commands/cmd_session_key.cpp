/*
 * Builds session-key commands and runs them through the shared reply rules. The calls that import,
 * generate or set a key end in run_key_handle, which cuts a two-byte handle out of the reply; the
 * public-key export copies its reply whole, and destruction looks at the status alone. No handle
 * is remembered here, so the caller has to keep it.
 */
#include "skf/commands/cmd_session_key.h"

#include "skf/apdu/sc_session_key_builder.h"
#include "skf/commands/command_run.h"
#include "skf/frame/byte_order.h"

namespace skf {

namespace {

using B = sc_session_key_builder;

// Takes ownership of the command. The handle is big-endian: reply bytes 01 02 give 0x0102, which
// is 258. A reply under two bytes gives 3 and leaves *key_handle as it was; a null key_handle just
// drops the value.
int32_t run_key_handle(device_base* device, sc_apdu_ptr command, ULONG* key_handle) {
    return run_fields(device, std::move(command), 2, [&](const BYTE* r, ULONG) { put_field(key_handle, load_be16(r)); });
}

}  // namespace

// Set *out_length to the room in out before the call; on success it holds the reply length.
int32_t cmd_ExportPublicKey(device_base* device, ULONG app_id, ULONG cont_id, ULONG sign_flag, BYTE* out,
                            ULONG* out_length) {
    return run_in_out(device, B::ExportPublicKey(app_id, cont_id, sign_flag), out, out_length);
}

int32_t cmd_ImportSessionKey(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, ULONG alg_id,
                             const BYTE* wrapped_key, ULONG length, ULONG* key_handle) {
    return run_key_handle(device, B::ImportSessionKey(app_id, cont_id, key_selector, alg_id, wrapped_key, length),
                          key_handle);
}

int32_t cmd_DestroySessionKey(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id) {
    return run_status(device, B::DestroySessionKey(app_id, cont_id, key_id));
}

int32_t cmd_SetSessionKeyGen(device_base* device, ULONG app_id, ULONG cont_id, ULONG alg_id, ULONG* key_handle) {
    return run_key_handle(device, B::SetSessionKeyGen(app_id, cont_id, alg_id), key_handle);
}

int32_t cmd_SetSessionKey(device_base* device, ULONG app_id, ULONG cont_id, ULONG alg_id, const BYTE* key,
                          ULONG key_length, ULONG* key_handle) {
    return run_key_handle(device, B::SetSessionKey(app_id, cont_id, alg_id, key, key_length), key_handle);
}

int32_t cmd_SetSessionKeyFromFile(device_base* device, ULONG app_id, ULONG cont_id, ULONG alg_id,
                                  ULONG key_position, const char* file_name, ULONG* key_handle) {
    return run_key_handle(device, B::SetSessionKeyFromFile(app_id, cont_id, alg_id, key_position, file_name),
                          key_handle);
}

}  // namespace skf
