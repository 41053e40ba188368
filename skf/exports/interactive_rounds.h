// The rounds of an interactive signature: the token answers 6F01 while the user has not yet
// confirmed on the device. Each round runs under the export lock; the pauses run without it.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/sar_error.h"
#include "skf/frame/status_word.h"

namespace skf {

constexpr uint32_t kSwWaitingForUser = 0x6F01;
constexpr uint32_t kRoundPauseMs = 1000;
// At most this many waiting rounds, whatever the time-out asks (plus the five extra rounds).
constexpr uint64_t kMaxWaitingRounds = 600;
constexpr uint64_t kExtraRounds = 5;

// round() runs one attempt under the lock and answers a command result, or a result code through
// *done (nonzero: finished with that code). Returns the export's result.
template <class Round>
uint32_t interactive_rounds(uint32_t timeout_seconds, Round&& round) {
    const uint64_t waiting = timeout_seconds < kMaxWaitingRounds ? timeout_seconds : kMaxWaitingRounds;
    const uint64_t rounds = waiting + kExtraRounds;
    for (uint64_t i = 0; i < rounds; ++i) {
        {
            export_guard lock;
            if (!lock.held()) return SAR_FAIL;
            uint32_t result = 0;
            if (round(&result)) return result;
        }
        if (i + 1 < rounds) Sleep(kRoundPauseMs);
    }
    return sw_to_sar(kSwWaitingForUser);
}

}  // namespace skf
