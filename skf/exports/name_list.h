// Name lists the token hands out in pieces while it answers that more data follow.
#pragma once

#include <cstdint>
#include <vector>

#include "skf/device/card_hold.h"
#include "skf/exports/export_support.h"
#include "skf/frame/status_word.h"

namespace skf {

// Collects the pieces `read(out, length)` hands out (at most piece_limit bytes a call) into an area
// of area_size bytes and answers the caller by the length rule. A list larger than the area, or a
// piece that makes no progress, fails.
// The pieces are read under one hold of the device's card.
template <typename Read>
uint32_t answer_name_list(device_base* device, uint32_t area_size, uint32_t piece_limit, Read read, void* out,
                          ULONG* out_length) {
    card_hold hold(device);
    if (!hold.held()) return SAR_FAIL;
    std::vector<uint8_t> area(area_size);
    ULONG collected = 0;
    do {
        const ULONG room = area_size - collected;
        if (room == 0) return SAR_FAIL;  // more names than the list area holds
        ULONG piece = room < piece_limit ? room : piece_limit;
        const int32_t rc = read(area.data() + collected, &piece);
        if (rc != 0) return command_result(rc);
        if (piece == 0 && last_status_word == kSwMoreData) return SAR_FAIL;  // no progress
        collected += piece;
    } while (last_status_word == kSwMoreData);
    return answer_with_length_rule(area.data(), collected, out, out_length);
}

// A list the token keeps for each application, read with `command(transport, app_id, out, length)`.
using application_list_command = int32_t (*)(device_base*, ULONG, BYTE*, ULONG*);

inline uint32_t answer_application_list(const void* application, uint32_t area_size, uint32_t piece_limit,
                                        application_list_command command, void* out, ULONG* out_length) {
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(application, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (out_length == nullptr) return SAR_INVALIDPARAMERR;
    return answer_name_list(
        dev->transport, area_size, piece_limit,
        [&](BYTE* piece, ULONG* length) { return command(dev->transport, app->app_id, piece, length); }, out,
        out_length);
}

}  // namespace skf
