/*
 * Carries a frame of up to 2048 bytes over 65-byte reports, each with a report ID, a header byte
 * and up to 63 data bytes. Sending goes through write_chunks to write_chunk; receiving goes
 * through read_chunks, which joins what read_chunk delivers by place_chunk, and then to the reply
 * checks. The chunk methods are virtual, so a derived class can change how chunks travel and keep
 * the framing. Only transmit takes the device lock; send and receive called on their own do not.
 */
#include "skf_hid/transport/device_winhid_hs.h"

#include <cstring>

#include "platform/hid.h"
#include "skf_hid/transport/hid_frame.h"

namespace skf {
namespace {

constexpr uint32_t kDefaultTimeoutMs = 2000;
constexpr uint32_t kReopenPauseMs = 1000;
constexpr int kOpenAttempts = 5;
constexpr int kCollections = 3;

}  // namespace

device_winhid_hs::device_winhid_hs(const char* path) : device_win_base(path, kDefaultTimeoutMs) {}

int32_t device_winhid_hs::open() {
    close();
    create_event();
    // Each failed try is followed by a one-second pause, so a missing device holds the caller for
    // about five seconds.
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        handle_ = CreateFileA(path_, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle_ != INVALID_HANDLE_VALUE) break;
        Sleep(kReopenPauseMs);
    }
    // Reported as opened either way: the first exchange on an invalid handle fails.
    return 0;
}

int32_t device_winhid_hs::write_chunk(const uint8_t* bytes, size_t count, bool first, bool last) {
    // The count has six bits in the header byte; 64 would run into the flag for the last chunk,
    // and the data would overrun the report.
    if (count > kChunkData) return 1;
    uint8_t report[kChunkReport] = {};
    report[1] = chunk_header(count, first, last);
    if (count) std::memcpy(report + 2, bytes, count);
    if (!HidD_FlushQueue(handle_)) return 1;
    if (timeout_ == 0) timeout_ = kDefaultTimeoutMs;
    const BOOL done = WriteFile(handle_, report, kChunkReport, nullptr, fresh_overlapped());
    // A write that completed at once counts as done without a wait; a pending one is still waited
    // for.
    return finish_io(done, false, timeout_);
}

int32_t device_winhid_hs::read_chunk(uint8_t* destination, size_t* count, bool* first, bool* last) {
    if (timeout_ == 0) timeout_ = kDefaultTimeoutMs;
    uint8_t report[kChunkReport] = {};
    const BOOL done = ReadFile(handle_, report, kChunkReport, nullptr, fresh_overlapped());
    const int32_t rc = finish_io(done, false, timeout_);
    if (rc != 0) return rc;
    *count = report[1] & 0x3F;
    *first = (report[1] & kChunkFirst) != 0;
    *last = (report[1] & kChunkLast) != 0;
    // The six-bit mask keeps the count at 63 or less, so the copy stays inside the report and a
    // 63-byte destination.
    std::memcpy(destination, report + 2, *count);
    return 0;
}

int32_t device_winhid_hs::place_chunk(const uint8_t* chunk, size_t count, uint8_t* buffer, size_t* position,
                                      size_t* total) {
    // 32 full chunks fill 2016 bytes, so a 33rd chunk fits with up to 32 bytes; with 33 it would
    // end at 2049 and is refused.
    if (*position + count > kChunkBuffer) return 3;
    std::memcpy(buffer + *position, chunk, count);
    *position += kChunkData;
    *total += count;
    return 0;
}

int32_t device_winhid_hs::read_chunks(uint8_t* buffer, size_t* total) {
    size_t position = 0;
    *total = 0;
    for (;;) {
        uint8_t chunk[kChunkData];
        size_t count = 0;
        bool first = false, last = false;
        // Both failures of read_chunk become 1, which leaves 3 to mean an overrun alone.
        if (read_chunk(chunk, &count, &first, &last) != 0) return 1;
        if (place_chunk(chunk, count, buffer, &position, total) != 0) return 3;
        if (last) return 0;
    }
}

// A 28-byte frame goes out as one chunk that is both first and last. 126 bytes make two whole
// chunks, the second marked last, and 130 bytes make two whole chunks and a last one of 4.
int32_t device_winhid_hs::write_chunks(const uint8_t* frame, size_t total) {
    const size_t whole = total / kChunkData;
    const size_t rest = total % kChunkData;
    for (size_t i = 0; i < whole; ++i) {
        if (write_chunk(frame + i * kChunkData, kChunkData, i == 0, i + 1 == whole && rest == 0) != 0) return 1;
    }
    if (rest != 0 && write_chunk(frame + whole * kChunkData, rest, whole == 0, true) != 0) return 1;
    return 0;
}

int32_t device_winhid_hs::send(const uint8_t* command, uint32_t length) {
    // A null command is accepted only with length 0, which sends the bare header.
    if (length > kChunkCommandLimit || (command == nullptr && length)) return 1;
    uint8_t frame[kChunkBuffer];
    build_command_frame(next_chunk_sequence(), command, length, frame);
    return write_chunks(frame, kFrameHeader + length) == 0 ? 0 : 1;
}

int32_t device_winhid_hs::receive(uint8_t* out, uint32_t* length) {
    uint8_t frame[kChunkBuffer] = {};
    size_t total = 0;
    for (int round = 0; round < kCollections; ++round) {
        // Without the clearing, bytes of a longer earlier reply would stay behind a shorter one.
        std::memset(frame, 0, sizeof(frame));
        const int32_t rc = read_chunks(frame, &total);
        if (rc != 0) return rc;
        if (reply_sequence_matches(frame, current_chunk_sequence())) break;
    }
    return take_reply(frame, total, kChunkReplyLimit, out, length);
}

int32_t device_winhid_hs::send_ex(const uint8_t* header, uint32_t header_length, const uint8_t* data,
                                  uint32_t length) {
    uint8_t frame[kChunkBuffer];
    const size_t size = build_ex_frame(header, header_length, data, length, frame, sizeof(frame));
    if (size == 0) return 1;
    return write_chunks(frame, size) == 0 ? 0 : 1;
}

int32_t device_winhid_hs::receive_ex(const uint8_t*, uint32_t, uint8_t* out, uint32_t* length) {
    uint8_t frame[kChunkBuffer] = {};
    size_t total = 0;
    const int32_t rc = read_chunks(frame, &total);
    if (rc != 0) return rc;
    return take_ex_payload(frame, total, kChunkReplyLimit, out, length);
}

int32_t device_winhid_hs::transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length) {
    // The lock spans both halves so that no other holder can send between the command and its
    // reply. Each way out has to release it.
    lock(INFINITE);
    if (send(command, length) != 0) {
        unlock();
        return 1;
    }
    const int32_t rc = receive(out, out_length);
    unlock();
    return rc == 0 ? 0 : 2;
}

}  // namespace skf
