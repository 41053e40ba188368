/*
 * Builds and checks the frames that HID transports exchange with the token, without doing any I/O
 * itself. A command frame gets a sequence number from one of two process-wide counters, and its
 * reply is matched against that number and then unpacked. Vendor frames have a simpler layout with
 * no tag or sequence number.
 */
#include "skf_hid/transport/hid_frame.h"

#include <cstring>

#include "skf/device/device_base.h"

namespace skf {
namespace {

constexpr uint8_t kFrameTag = 0x12;
constexpr uint8_t kReplyMarker = 0xAA;

int g_report_sequence = 0;
int g_chunk_sequence = 0;

uint8_t advance(int* counter) {
    // Wraps from 255 to 1 and skips 0, because reply_sequence_matches() accepts a 0 in a reply to
    // any command.
    if (++*counter > 255) *counter = 1;
    return static_cast<uint8_t>(*counter);
}

}  // namespace

uint8_t next_report_sequence() { return advance(&g_report_sequence); }
uint8_t next_chunk_sequence() { return advance(&g_chunk_sequence); }
uint8_t current_report_sequence() { return static_cast<uint8_t>(g_report_sequence); }
uint8_t current_chunk_sequence() { return static_cast<uint8_t>(g_chunk_sequence); }

void build_command_frame(uint8_t sequence, const uint8_t* command, size_t length, uint8_t* out) {
    std::memset(out, 0, kFrameHeader);
    out[0] = 0xFE;
    out[1] = 0x01;
    // The outer length also counts the tag and the two inner length bytes, and is little-endian
    // while the inner one is big-endian. A 16-byte command gives 13 00 at offset 16 and 00 10 at
    // offset 21.
    const size_t total = length + 3;
    out[16] = static_cast<uint8_t>(total & 0xFF);
    out[17] = static_cast<uint8_t>(total >> 8);
    out[19] = sequence;
    out[20] = kFrameTag;
    out[21] = static_cast<uint8_t>(length >> 8);
    out[22] = static_cast<uint8_t>(length & 0xFF);
    if (length) std::memcpy(out + kFrameHeader, command, length);
}

bool reply_sequence_matches(const uint8_t* frame, uint8_t sequence) { return frame[19] == 0 || frame[19] == sequence; }

int32_t take_reply(const uint8_t* frame, size_t received, size_t payload_limit, uint8_t* out, uint32_t* out_length) {
    // Has to come first, since the checks below read fixed offsets up to 22.
    if (received < kFrameHeader) return kReplyTooLong;
    if (frame[0] != kReplyMarker && frame[1] != kReplyMarker) return kReplyNoMarker;
    const size_t payload = frame[2] | static_cast<size_t>(frame[3]) << 8;
    if (payload > payload_limit) return kReplyTooLong;
    if (frame[20] != kFrameTag) return kReplyBadTag;
    const size_t response = static_cast<size_t>(frame[21]) << 8 | frame[22];
    // The response must fit both the bytes received and the caller's room: a 40-byte reply can
    // hold at most 40 - 23 = 17.
    if (response > received - kFrameHeader || out_length == nullptr || response > *out_length) return kReplyTooLong;
    if (response) std::memcpy(out, frame + kFrameHeader, response);
    *out_length = static_cast<uint32_t>(response);
    return kReplyOk;
}

size_t build_ex_frame(const uint8_t* header, uint32_t header_length, const uint8_t* data, uint32_t length, uint8_t* out,
                      size_t room) {
    // The subtraction is unsigned, so room must be at least 20. The header stops at 16 bytes
    // because the length follows there.
    if (length > room - kExHeader || header_length > 16 || (header == nullptr && header_length) ||
        (data == nullptr && length))
        return 0;
    std::memset(out, 0, room);
    if (header_length) std::memcpy(out, header, header_length);
    out[16] = static_cast<uint8_t>(length & 0xFF);
    out[17] = static_cast<uint8_t>(length >> 8);
    if (length) std::memcpy(out + kExHeader, data, length);
    return kExHeader + length;
}

int32_t take_ex_payload(const uint8_t* frame, size_t received, size_t payload_limit, uint8_t* out, uint32_t* out_length) {
    const size_t payload = frame[2] | static_cast<size_t>(frame[3]) << 8;
    // A payload of 100 needs 120 bytes received. Bytes 2 and 3 are read before this check, so the
    // frame must have them.
    if (payload > payload_limit || kExHeader + payload > received) return kReplyTooLong;
    if (out_length == nullptr || payload > *out_length) return kReplyNoRoom;
    if (payload) std::memcpy(out, frame + kExHeader, payload);
    *out_length = static_cast<uint32_t>(payload);
    return kReplyOk;
}

uint8_t chunk_header(size_t count, bool first, bool last) {
    // The low six bits hold the count, enough for the 63 data bytes of a chunk. A lone 10-byte
    // chunk gives 0xCA, a full middle one 0x3F.
    return static_cast<uint8_t>((count & 0x3F) | (first ? kChunkFirst : 0) | (last ? kChunkLast : 0));
}

}  // namespace skf
