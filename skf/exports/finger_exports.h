// The fingerprint verification that SKF_VerifyPIN runs when it is given no PIN, and the bounds of
// the fingerprint waits.
#pragma once

#include <cstdint>

#include "skf/frame/skf_types.h"

namespace skf {

// Pause between two polls of a running verification, and between two starts the sensor refused
// as not ready.
constexpr uint32_t kFingerPollMs = 200;
constexpr uint32_t kFingerStartRetryMs = 300;
// Longest time a verification waits for the user, and a start for the sensor, before giving up.
constexpr uint32_t kFingerWaitLimitMs = 60000;
constexpr uint32_t kFingerStartLimitMs = 10000;

// Verifies the PIN type by fingerprint: information, start, polls without the export lock, and
// the tries left on failure. A verification that is still waiting after the limit is cancelled on
// the token and answers SAR_TIMEOUTERR.
uint32_t verify_pin_by_finger(HAPPLICATION application, ULONG pin_type, ULONG* tries_left);

}  // namespace skf
