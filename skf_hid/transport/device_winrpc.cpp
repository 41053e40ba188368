/*
 * Carries token transfers as request records to the broker and unpacks each reply from the same
 * buffer. open() obtains the broker's handle, the transfer methods put it into their records, and
 * close() hands it back. Ordinary commands use the small record and header-plus-data transfers the
 * bulk one, which keeps its data length at a different offset. Locking does not go through the
 * broker: it uses a mutex opened by a key made from the path.
 */
#include "skf_hid/transport/device_winrpc.h"

#include <cstring>

#include "skf_hid/device/device_key.h"
#include "skf_hid/transport/pipe_record.h"

namespace skf {
namespace {

constexpr size_t kHandleAt = 16;
constexpr size_t kLengthAt = 20;
// The data fills the rest of the small record: 24 + 2072 = 2096 bytes, pipe_record::kSize. In the
// bulk record it is 36 + 16384 = 16420. Offsets and rooms must change together.
constexpr size_t kDataAt = 24;
constexpr size_t kBlockAt = 20;
constexpr size_t kBlockSize = 9;
constexpr size_t kBulkLengthAt = 32;
constexpr size_t kBulkDataAt = 36;
// The path field starts at 16 and takes 259 bytes plus a closing zero, so the handle follows at 16
// + 260 = 276.
constexpr size_t kOpenHandleAt = 276;
constexpr uint32_t kInquiryLength = 128;
constexpr uint8_t kInquiry[kBlockSize] = {0x12, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00};

// Copies the reply's length-prefixed data out when it fits the record's room and the caller's.
bool copy_reply(const pipe_record& record, size_t length_at, size_t data_at, uint32_t record_room, uint8_t* out,
                uint32_t* length) {
    // The length comes from the reply, so it is checked before the copy: against the record's room
    // to stay inside the buffer, and against *length to stay inside the caller's. A length of 3000
    // in a small record fails and leaves *length unchanged.
    const uint32_t n = record.get32(length_at);
    if (n > record_room || n > *length || (out == nullptr && n != 0)) return false;
    if (n) std::memcpy(out, record.at(data_at), n);
    *length = n;
    return true;
}

}  // namespace

device_winrpc::device_winrpc(const char* path) : device_win_base(path, 0) {
    device_key(path_, device_key_, sizeof(device_key_));
}

device_winrpc::~device_winrpc() { close(); }

int32_t device_winrpc::open() {
    // Hands back the handle of an earlier open() before its number is overwritten.
    close();
    if (strnlen(path_, kTextSize) > kNameLimit) return 1;
    pipe_record record(pipe_record::kOpen);
    record.put_text(16, path_, kNameLimit);
    if (!record.call()) return 1;
    broker_handle_ = static_cast<int32_t>(record.get32(kOpenHandleAt));
    return record.result();
}

int32_t device_winrpc::close() {
    if (broker_handle_ == kClosed) return 0;
    pipe_record record(pipe_record::kClose);
    record.put32(kHandleAt, static_cast<uint32_t>(broker_handle_));
    // When the pipe call fails the handle is kept, so a later close() can try again. Once the
    // broker has answered, it is forgotten whatever the result.
    if (!record.call()) return 1;
    broker_handle_ = kClosed;
    return record.result();
}

int32_t device_winrpc::send(const uint8_t* command, uint32_t length) {
    if (length > kDataRoom || (command == nullptr && length != 0)) return 1;
    pipe_record record(pipe_record::kSend);
    record.put32(kHandleAt, static_cast<uint32_t>(broker_handle_));
    record.put32(kLengthAt, length);
    record.put_bytes(kDataAt, command, length);
    if (!record.call()) return 1;
    return record.result();
}

int32_t device_winrpc::receive(uint8_t* out, uint32_t* length) {
    if (length == nullptr) return 1;
    pipe_record record(pipe_record::kReceive);
    record.put32(kHandleAt, static_cast<uint32_t>(broker_handle_));
    record.put32(kLengthAt, *length < kDataRoom ? *length : kDataRoom);
    if (!record.call()) return 1;
    if (!copy_reply(record, kLengthAt, kDataAt, kDataRoom, out, length)) return 1;
    return record.result();
}

int32_t device_winrpc::transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length) {
    if (length > kDataRoom || (command == nullptr && length != 0) || out_length == nullptr) return 1;
    pipe_record record(pipe_record::kTransmit);
    record.put32(kHandleAt, static_cast<uint32_t>(broker_handle_));
    record.put32(kLengthAt, length);
    record.put_bytes(kDataAt, command, length);
    if (!record.call()) return 1;
    if (!copy_reply(record, kLengthAt, kDataAt, kDataRoom, out, out_length)) return 1;
    return record.result();
}

int32_t device_winrpc::send_ex(const uint8_t* header, uint32_t header_length, const uint8_t* data,
                               uint32_t length) {
    if (header == nullptr || header_length < kBlockSize) return 1;
    if (length > kBulkDataRoom || (data == nullptr && length != 0)) return 1;
    pipe_record record(pipe_record::kBulkWrite);
    record.put32(kHandleAt, static_cast<uint32_t>(broker_handle_));
    // The block fills offsets 20 to 28; 29 to 31 stay zero, and the length follows at 32.
    record.put_bytes(kBlockAt, header, kBlockSize);
    record.put32(kBulkLengthAt, length);
    record.put_bytes(kBulkDataAt, data, length);
    if (!record.call()) return 1;
    return record.result() == 0 ? 0 : 1;
}

int32_t device_winrpc::receive_ex(const uint8_t* header, uint32_t header_length, uint8_t* out, uint32_t* length) {
    if (header == nullptr || header_length < kBlockSize || length == nullptr) return 1;
    pipe_record record(pipe_record::kBulkRead);
    record.put32(kHandleAt, static_cast<uint32_t>(broker_handle_));
    record.put_bytes(kBlockAt, header, kBlockSize);
    record.put32(kBulkLengthAt, *length < kBulkDataRoom ? *length : kBulkDataRoom);
    if (!record.call()) return 1;
    if (!copy_reply(record, kBulkLengthAt, kBulkDataAt, kBulkDataRoom, out, length)) return 1;
    return record.result() == 0 ? 0 : 1;
}

int32_t device_winrpc::check_removed() {
    uint8_t data[256] = {};
    uint32_t length = kInquiryLength;
    // The request asks for 128 bytes, half of the buffer. The buffer starts zeroed, so a
    // successful reply without data also counts as gone.
    if (receive_ex(kInquiry, kBlockSize, data, &length) != 0) return 1;
    return data[0] == 0 ? 2 : 0;
}

int32_t device_winrpc::lock(uint32_t timeout_ms) {
    // unlock() releases the locker as well as the mutex, so each lock() opens it again by key.
    if (rpc_locker_.open(device_key_, 0) != 0) return 1;
    rpc_locker_.lock(timeout_ms);
    return 0;
}

int32_t device_winrpc::unlock() {
    rpc_locker_.unlock();
    rpc_locker_.release();
    return 0;
}

int32_t device_winrpc::query_max_transfer(uint32_t* value) {
    if (value) *value = 0;
    return 0;
}

}  // namespace skf
