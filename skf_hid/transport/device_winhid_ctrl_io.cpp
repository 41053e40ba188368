/*
 * Replaces the reading half of the chunked transport: instead of waiting for input reports, it
 * asks for feature reports until the last chunk has come. read_chunks calls read_chunk and hands
 * the bytes to place_chunk, while sending stays with the base class.
 */
#include "skf_hid/transport/device_winhid_ctrl_io.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/hid.h"
#include "skf_hid/transport/hid_frame.h"

namespace skf {
namespace {

constexpr uint32_t kPollTimeoutMs = 20000;
constexpr uint32_t kFirstPauseMs = 5;
constexpr uint32_t kPauseStepMs = 20;
constexpr int kPauseSteps = 10;

}  // namespace

device_winhid_ctrl_io::device_winhid_ctrl_io(const char* path) : device_winhid_hs(path) {}

int32_t device_winhid_ctrl_io::read_chunk(uint8_t* destination, size_t* count, bool* first, bool* last) {
    if (timeout_ == 0) timeout_ = kPollTimeoutMs;
    uint8_t report[kChunkReport] = {};
    if (!HidD_GetFeature(handle_, report, kChunkReport)) return 1;
    *count = report[1] & 0x3F;
    *first = (report[1] & kChunkFirst) != 0;
    *last = (report[1] & kChunkLast) != 0;
    std::memcpy(destination, report + 2, *count);
    return 0;
}

int32_t device_winhid_ctrl_io::read_chunks(uint8_t* buffer, size_t* total) {
    Sleep(kFirstPauseMs);
    // The inherited default of 2000 ms is raised to 20000 here; only a longer time-out changes the
    // deadline.
    const uint64_t deadline = GetTickCount64() + std::max(timeout_, kPollTimeoutMs);
    size_t position = 0;
    *total = 0;
    int step = 1;  // pauses 20 * k, k going 2, 3, ... 10, 1, 2, ...
    for (;;) {
        uint8_t chunk[kChunkData];
        size_t count = 0;
        bool first = false, last = false;
        if (read_chunk(chunk, &count, &first, &last) != 0) return 1;
        // place_chunk moves on by a whole 63-byte slot whatever the count, so an empty chunk
        // passed to it would leave a gap in the reply.
        if (count > 0 && place_chunk(chunk, count, buffer, &position, total) != 0) return 3;
        if (last) return 0;
        if (count == 0) {
            if (GetTickCount64() >= deadline) return 1;
            step = step % kPauseSteps + 1;
            Sleep(kPauseStepMs * static_cast<uint32_t>(step));
        }
    }
}

}  // namespace skf
