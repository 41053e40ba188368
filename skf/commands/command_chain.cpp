/*
 * Sends one long import as a chain of commands while the card is held. The first command goes out
 * as built, and continuation pieces made from it carry the data until one fails or the data runs
 * out.
 */
#include "skf/commands/command_chain.h"

#include "skf/apdu/sc_apdu_builder.h"
#include "skf/commands/command_run.h"
#include "skf/device/card_hold.h"
#include "skf/frame/status_word.h"

namespace skf {

int32_t run_chained(device_base* device, sc_apdu_ptr first, const BYTE* data, ULONG length) {
    const int32_t chunk = command_chunk_size;
    if (!first || chunk <= 0 || (data == nullptr && length != 0)) return refuse_command();
    // The hold lives until the function returns, so it spans the whole chain.
    card_hold hold(device);
    if (!hold.held()) return card_not_held();
    first->set_chained();
    int32_t rc = exchange_command(device, first.get(), accepted_sw::ok_only);
    if (rc != kCmdOk) return rc;

    const ULONG piece_size = static_cast<ULONG>(chunk);
    for (ULONG offset = 0; offset < length;) {
        const ULONG count = length - offset < piece_size ? length - offset : piece_size;
        sc_apdu_ptr piece = sc_apdu_builder::continuation(*first, data + offset, count);
        if (!piece) return refuse_command();
        offset += count;
        // offset has already moved past this piece. With 500 bytes and a piece size of 200 the
        // pieces are 200, 200 and 100, and only the third has the bit cleared.
        if (offset < length) {
            piece->set_chained();
        } else {
            piece->clear_chained();
        }
        rc = exchange_command(device, piece.get(), accepted_sw::ok_only);
        if (rc != kCmdOk) return rc;
    }
    return kCmdOk;
}

}  // namespace skf
