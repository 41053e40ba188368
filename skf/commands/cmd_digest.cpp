/*
 * Runs the token's digest commands, either in one call or as a set-up, updates and a final step.
 * No handle or intermediate value passes through these functions, so the steps depend on being
 * sent to the same device in order.
 */
#include "skf/commands/cmd_digest.h"

#include "skf/apdu/sc_digest_builder.h"
#include "skf/commands/command_run.h"

namespace skf {

namespace {
using B = sc_digest_builder;
}  // namespace

int32_t cmd_DigestInit(device_base* device, ULONG hash_id, const BYTE* key, ULONG key_length, const BYTE* id,
                       ULONG id_length, ULONG display_flag) {
    return run_status(device, B::DigestInit(hash_id, key, key_length, id, id_length, display_flag));
}

int32_t cmd_Digest(device_base* device, const BYTE* data, ULONG length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::Digest(data, length), out, out_length);
}

int32_t cmd_DigestUpdate(device_base* device, const BYTE* data, ULONG length, ULONG display_flag) {
    return run_status(device, B::DigestUpdate(data, length, display_flag));
}

int32_t cmd_DigestFileUpdate(device_base* device, ULONG app_id, ULONG offset, ULONG length, const char* file_name) {
    // Names a range of a file instead of carrying its bytes, so the content does not pass through
    // the host in this call.
    return run_status(device, B::DigestFileUpdate(app_id, offset, length, file_name));
}

int32_t cmd_DigestFinal(device_base* device, const BYTE* data, ULONG length, BYTE* out, ULONG* out_length) {
    // The final step takes data as well, so the last block needs no update of its own.
    return run_in_out(device, B::DigestFinal(data, length), out, out_length);
}

}  // namespace skf
