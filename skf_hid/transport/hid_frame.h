// The command and reply frames of the HID transports and the chunk reports that carry them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skf {

constexpr size_t kFrameHeader = 23;
constexpr size_t kReportData = 1092;                          // one 1093-byte report without its ID
constexpr size_t kReportCommandLimit = kReportData - kFrameHeader;  // 1069
constexpr size_t kChunkBuffer = 2048;
constexpr size_t kChunkCommandLimit = kChunkBuffer - kFrameHeader;  // 2025
constexpr size_t kChunkData = 63;
constexpr size_t kChunkReport = 65;
constexpr uint8_t kChunkFirst = 0x80;
constexpr uint8_t kChunkLast = 0x40;
constexpr size_t kExHeader = 20;                              // vendor frames: the data start
constexpr size_t kReportReplyLimit = 1076;   // payload length at offset 2, report transport
constexpr size_t kChunkReplyLimit = 1092;    // the same, chunked transports

// Reply checks, in the order they run.
enum : int32_t {
    kReplyOk = 0,
    kReplyReadFailed = 1,
    kReplyNoMarker = 2,    // neither byte 0 nor byte 1 is 0xAA
    kReplyTooLong = 3,     // payload length above the limit, or a response beyond the data or the room
    kReplyBadTag = 5,      // byte 20 is not 0x12
};

// The process-wide sequence counters: the next number (1 to 255) of the report transport's or the
// chunked transports' counter.
uint8_t next_report_sequence();
uint8_t next_chunk_sequence();
uint8_t current_report_sequence();
uint8_t current_chunk_sequence();

// Writes the 23-byte header and the command into out (room for 23 + length bytes).
void build_command_frame(uint8_t sequence, const uint8_t* command, size_t length, uint8_t* out);

// True when byte 19 is 0 or the sequence number just sent.
bool reply_sequence_matches(const uint8_t* frame, uint8_t sequence);

// Checks a collected reply of `received` bytes and copies its response into out (*out_length in:
// room, out: response length). Nothing is copied unless the result is kReplyOk.
int32_t take_reply(const uint8_t* frame, size_t received, size_t payload_limit, uint8_t* out, uint32_t* out_length);

// A vendor frame in out (room bytes, zero-filled): the header (at most 16 bytes) at offset 0, the
// data length little-endian at 16, the data at 20. Its size, or 0 when it does not fit.
size_t build_ex_frame(const uint8_t* header, uint32_t header_length, const uint8_t* data, uint32_t length, uint8_t* out,
                      size_t room);

// The answer to a vendor frame: the payload of the length at offset 2, from offset 20. 0;
// kReplyTooLong when the payload runs past the limit or the bytes received; kReplyNoRoom (device
// layer) when the caller's room is short. Nothing is copied unless the result is 0.
int32_t take_ex_payload(const uint8_t* frame, size_t received, size_t payload_limit, uint8_t* out, uint32_t* out_length);

// Byte 1 of a chunk report.
uint8_t chunk_header(size_t count, bool first, bool last);

}  // namespace skf
