/*
 * Talks to the token by SCSI pass-through requests on an overlapped device handle. Public
 * operations build a 12-byte command block, data_out() or data_in() wraps it in a record, and
 * pass_through() issues it and waits on the shared event. Ordinary commands are framed with a tag
 * and a length and take two requests, one to send and one to fetch the response. Sector exchanges
 * also write first and then read, and accept data only after query_max_transfer() has stored a
 * limit.
 */
#include "skf_hid/transport/device_winscsi.h"

#include <cstring>
#include <vector>

#include "platform/kernel.h"
#include "platform/scsi.h"

namespace skf {
namespace {

constexpr uint32_t kConstructedTimeout = 120;
constexpr uint32_t kMediaWaitMs = 1000;
constexpr uint8_t kDataTag = 0x12;
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kInquiryRoom = 256;
constexpr uint32_t kInquiryLength = 128;
// The frame stores the command length in two bytes, so nothing longer can be expressed.
constexpr uint32_t kMaxCommand = 0xFFFF;

}  // namespace

device_winscsi::device_winscsi(const char* path) : device_win_base(path, kConstructedTimeout) {}

// The result goes to WaitForSingleObject, so it is in milliseconds: a timeout_ of 0 gives 120 *
// 1000 = 120000.
uint32_t device_winscsi::wait_time() const {
    // 0 waits as long as the request itself may take.
    return timeout_ == 0 ? kRecordTimeoutSeconds * 1000u : timeout_;
}

int32_t device_winscsi::open() {
    close();
    // The handle is opened for overlapped I/O, so the event has to exist before the first request
    // is issued.
    create_event();
    handle_ = CreateFileA(path_, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return static_cast<int32_t>(GetLastError());
    // A nonzero value turns media change notification off for this device. The outcome does not
    // affect the result: open() succeeds once the handle is valid.
    DWORD off = 1;
    DWORD returned = 0;
    if (!DeviceIoControl(handle_, IOCTL_STORAGE_MCN_CONTROL, &off, sizeof(off), nullptr, 0, &returned,
                         fresh_overlapped()) &&
        GetLastError() == ERROR_IO_PENDING) {
        WaitForSingleObject(overlapped_.hEvent, kMediaWaitMs);
    }
    return 0;
}

int32_t device_winscsi::pass_through(scsi_pass_through_record* record, uint32_t* transferred, uint32_t wait_ms) {
    DWORD returned = 0;
    // The record is both input and output, because the driver writes the SCSI status and the moved
    // length back into it. The payload travels through the record's DataBuffer pointer.
    const BOOL done = DeviceIoControl(handle_, IOCTL_SCSI_PASS_THROUGH_DIRECT, record, sizeof(*record), record,
                                      sizeof(*record), &returned, fresh_overlapped());
    if (!done) {
        if (GetLastError() != ERROR_IO_PENDING) return 5;
        const DWORD waited = WaitForSingleObject(overlapped_.hEvent, wait_ms);
        if (waited != WAIT_OBJECT_0) {
            CancelIo(handle_);
            return waited == WAIT_TIMEOUT ? 1 : 2;
        }
        // A pending request leaves its byte count in the OVERLAPPED structure, not in the variable
        // passed to the call.
        returned = static_cast<DWORD>(overlapped_.InternalHigh);
    }
    if (record->sptd.ScsiStatus != 0) return 3;
    if (returned == 0) return 4;
    if (transferred) *transferred = record->sptd.DataTransferLength;
    return 0;
}

int32_t device_winscsi::data_out(const scsi_block block, const uint8_t* data, uint32_t length) {
    scsi_pass_through_record record;
    // DataBuffer is not const, hence the cast; with data_in false the buffer is only a source.
    fill_pass_through(&record, block, false, const_cast<uint8_t*>(data), length);
    return pass_through(&record, nullptr, wait_time()) == 0 ? 0 : 2;
}

int32_t device_winscsi::data_in(const scsi_block block, uint8_t* data, uint32_t* length) {
    scsi_pass_through_record record;
    // *length is the size requested here and becomes the size moved only on success, so a failed
    // call leaves it as it was.
    fill_pass_through(&record, block, true, data, *length);
    uint32_t transferred = 0;
    if (pass_through(&record, &transferred, wait_time()) != 0) return 2;
    *length = transferred;
    return 0;
}

int32_t device_winscsi::send(const uint8_t* command, uint32_t length) {
    if (handle_ == INVALID_HANDLE_VALUE || length > kMaxCommand || (command == nullptr && length)) return 1;
    // Three bytes precede the command: the tag and the length, high byte first. A 300-byte command
    // (0x012C) starts 12 01 2C and makes a 303-byte transfer.
    std::vector<uint8_t> framed(length + 3);
    framed[0] = kDataTag;
    framed[1] = static_cast<uint8_t>(length >> 8);
    framed[2] = static_cast<uint8_t>(length & 0xFF);
    if (length) std::memcpy(framed.data() + 3, command, length);
    scsi_block block;
    send_block(block);
    return data_out(block, framed.data(), static_cast<uint32_t>(framed.size())) == 0 ? 0 : 1;
}

int32_t device_winscsi::receive(uint8_t* out, uint32_t* length) {
    if (length == nullptr || *length > kMaxCommand) return 1;
    std::vector<uint8_t> framed(*length + 3, 0);
    uint32_t transferred = static_cast<uint32_t>(framed.size());
    scsi_block block;
    receive_block(block);
    if (data_in(block, framed.data(), &transferred) != 0) return 1;
    if (framed[0] != kDataTag) return 2;
    // These bounds make the copy fit. With transferred at least 5 the subtraction below cannot
    // wrap, and with transferred at most *length + 3 the reply is at most *length. For a room of
    // 256, 259 bytes are requested; if 18 arrive, the reply may be up to 15.
    if (transferred < 5 || transferred > framed.size()) return 3;
    const uint32_t reply = static_cast<uint32_t>(framed[1]) << 8 | framed[2];
    if (reply > transferred - 3) return 4;
    if (reply) std::memcpy(out, framed.data() + 3, reply);
    *length = reply;
    return 0;
}

int32_t device_winscsi::transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length) {
    if (send(command, length) != 0) return 1;
    return receive(out, out_length) == 0 ? 0 : 2;
}

int32_t device_winscsi::send_ex(const uint8_t* header, uint32_t, const uint8_t* data, uint32_t length) {
    if (header == nullptr) return 1;
    // The header length is ignored and fill_pass_through() copies 12 bytes, so callers must pass a
    // full block.
    return data_out(header, data, length) == 0 ? 0 : 1;
}

int32_t device_winscsi::receive_ex(const uint8_t* header, uint32_t, uint8_t* out, uint32_t* length) {
    if (header == nullptr || length == nullptr) return 1;
    return data_in(header, out, length) == 0 ? 0 : 1;
}

int32_t device_winscsi::query_max_transfer(uint32_t* value) {
    scsi_block block;
    max_transfer_block(block);
    uint8_t answer[4] = {};
    uint32_t length = sizeof(answer);
    if (receive_ex(block, kCdbLength, answer, &length) != 0) return 2;
    // The answer is little-endian: 00 00 01 00 reads as 65536 and is then cut to 32768.
    uint32_t size = uint32_t{answer[0]} | uint32_t{answer[1]} << 8 | uint32_t{answer[2]} << 16 |
                    uint32_t{answer[3]} << 24;
    // The sector exchange buffer bounds every exchange.
    if (size > kSectorBuffer) size = kSectorBuffer;
    max_transfer_ = size;
    if (value) *value = size;
    return 0;
}

int32_t device_winscsi::vendor_control(uint32_t on) {
    scsi_block block;
    vendor_control_block(static_cast<uint8_t>(on), block);
    return send_ex(block, kCdbLength, nullptr, 0) == 0 ? 0 : 1;
}

int32_t device_winscsi::exchange_sectors(uint32_t, uint32_t encrypt, uint32_t, uint32_t, uint32_t key_id, uint32_t,
                                         const uint8_t*, uint32_t, const uint8_t* in, uint32_t in_length,
                                         uint8_t* out, uint32_t* out_length) {
    // Rounds up to whole sectors, so 1000 bytes become 1024. The 64-bit sum cannot wrap for
    // lengths near the 32-bit limit.
    const uint64_t rounded = (uint64_t{in_length} + kSectorSize - 1) / kSectorSize * kSectorSize;
    // max_transfer_ is 0 until query_max_transfer() succeeds, so any data is refused before that.
    // Its cap of 32768 also keeps the data inside the sector buffer and lets the 16-bit length
    // below hold in_length unchanged.
    if (rounded > max_transfer_ || (in == nullptr && in_length)) return 1;
    if (out_length == nullptr || (out == nullptr && in_length) || *out_length < in_length) return 3;
    std::vector<uint8_t> sectors(kSectorBuffer, 0);
    if (in_length) std::memcpy(sectors.data(), in, in_length);
    scsi_block block;
    sector_write_block(static_cast<uint8_t>(encrypt), key_id, static_cast<uint16_t>(in_length), block);
    // The block carries the true length while the transfer covers whole sectors, with zeros after
    // the data.
    if (send_ex(block, kCdbLength, sectors.data(), static_cast<uint32_t>(rounded)) != 0) return 1;
    sector_read_block(block);
    uint32_t length = static_cast<uint32_t>(rounded);
    if (receive_ex(block, kCdbLength, sectors.data(), &length) != 0) return 2;
    *out_length = in_length;
    // Only in_length bytes go back, dropping the padding. As the data passes through the local
    // buffer, in and out may be the same memory.
    if (in_length) std::memcpy(out, sectors.data(), in_length);
    return 0;
}

int32_t device_winscsi::check_removed() {
    scsi_block block;
    inquiry_block(block);
    uint8_t answer[kInquiryRoom] = {};
    uint32_t length = kInquiryLength;
    if (data_in(block, answer, &length) != 0) return 1;
    return answer[0] == 0 ? 2 : 0;
}

}  // namespace skf
