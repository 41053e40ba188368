// Name lists the token hands out in pieces while it answers that more data follow.
#pragma once

#include <cstdint>
#include <vector>

#include "skf/exports/export_support.h"
#include "skf/frame/status_word.h"

namespace skf {

// Collects the pieces `read(out, length)` hands out (at most piece_limit bytes a call) into an area
// of area_size bytes and answers the caller by the length rule. A list larger than the area, or a
// piece that makes no progress, fails.
template <typename Read>
uint32_t answer_name_list(uint32_t area_size, uint32_t piece_limit, Read read, void* out, ULONG* out_length) {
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

}  // namespace skf
