/*
 * Drives a device through fixed-size control blocks instead of APDU commands. The setters check
 * and copy their input, then use send_and_drain, which sends the block and clears the answer of a
 * HID device. The name query and the sector read go through receive_answer, and the sector write
 * sends without draining. Refused input and failed transfers leave their reason in
 * last_status_word, since the result code alone does not tell them apart.
 */
#include "skf/commands/vendor_control.h"

#include <cstring>

#include "skf/commands/command_run.h"
#include "skf/commands/device_passthrough.h"
#include "skf/device/device_base.h"
#include "skf/device/sc_device_proxy.h"
#include "skf/frame/byte_order.h"
#include "skf/frame/status_word.h"

namespace skf {

namespace {

// The first three bytes of each vendor control block; the rest are zero.
struct control_row {
    BYTE b0, b1, b2;
};

// The 0xFC rows differ only in their second byte, so a new one needs a value not used here.
constexpr control_row kSetUsbIds{0xFC, 0x01, 0xAA};
constexpr control_row kSetDeviceString{0xFC, 0x02, 0xAA};
constexpr control_row kBleSetName{0xFC, 0x04, 0xAA};
constexpr control_row kBleSetAuthCode{0xFC, 0x05, 0xAA};
constexpr control_row kBleSetLogo{0xFC, 0x06, 0xAA};
constexpr control_row kReaderSettings{0xFC, 0x07, 0xAA};
constexpr control_row kReaderSettings2{0xFC, 0x08, 0xAA};
constexpr control_row kApplyReaderSettings{0xF8, 0xCC, 0xBB};
constexpr control_row kBleGetName{0xFD, 0x01, 0xAA};

struct control_block {
    // Zeroed first, because both constructors fill only some of the bytes.
    BYTE bytes[kControlBlockSize] = {};
    explicit control_block(const control_row& row) {
        bytes[0] = row.b0;
        bytes[1] = row.b1;
        bytes[2] = row.b2;
    }
    // Bytes 1 and 6 stay zero. First sector 0x12345678 with count 8 puts 12 34 56 78 in bytes 2 to
    // 5 and 00 08 in bytes 7 and 8.
    control_block(BYTE operation, ULONG first_sector, ULONG count) {
        bytes[0] = operation;
        store_be32(first_sector, bytes + 2);
        store_be16(count, bytes + 7);
    }
};

sc_device_proxy& proxy() { return sc_device_proxy::instance(); }

// A vendor answer into `out`, *length in: its room, out: bytes received. A reply larger than the
// room is a bad reply with nothing written; other failures a receive failure.
int32_t receive_answer(device_base* device, const control_block& block, BYTE* out, ULONG* length) {
    const int32_t rc = proxy().receive_ex(device, block.bytes, kControlBlockSize, out, length);
    if (rc == 0) return kCmdOk;
    // Code 3 from the proxy is kept apart so that a caller can tell an oversized answer from a
    // failed transfer.
    last_status_word = rc == 3 ? kSwBadReply : kSwReceiveFailed;
    return rc == 3 ? kCmdReplyLength : kCmdExchangeFailed;
}

int32_t send_block(device_base* device, const control_block& block, const BYTE* data, ULONG length) {
    if (proxy().send_ex(device, block.bytes, kControlBlockSize, data, length) != 0) {
        last_status_word = kSwSendFailed;
        return kCmdExchangeFailed;
    }
    return kCmdOk;
}

// Sends the block, then takes a HID device's answer off the line.
int32_t send_and_drain(device_base* device, const control_row& row, const BYTE* data, ULONG length) {
    const int32_t rc = send_block(device, control_block(row), data, length);
    if (rc != kCmdOk) return rc;
    uint32_t type = 0;
    // The data has already gone out at this point, so a result of 2 from here does not mean that
    // nothing was sent.
    if (dev_transport_type(device, &type) != 0) return kCmdStatusRefused;
    // The answer is discarded and its result ignored: the outcome of the send has been settled
    // above.
    if (type == static_cast<uint32_t>(kTransportHid)) proxy().receive_ex(device, nullptr, 0, nullptr, nullptr);
    return kCmdOk;
}

// A null pointer is fine as long as the length is 0.
bool missing(const void* data, ULONG length) { return data == nullptr && length != 0; }

// The block carries a 16-bit sector count: larger counts cannot be described and are refused.
constexpr ULONG kMaxSectors = 0xFFFF;

// Callers compare count with kMaxSectors first, which bounds this product.
ULONG sector_bytes(ULONG count) { return count * kSectorSize; }

}  // namespace

int32_t ctl_SetUSBVIDPID(device_base* device, ULONG vendor_id, ULONG product_id) {
    // Low byte first: vendor 0x1234 and product 0x5678 become 34 12 78 56. Bits above the low 16
    // are dropped without an error.
    const BYTE data[4] = {static_cast<BYTE>(vendor_id), static_cast<BYTE>(vendor_id >> 8),
                          static_cast<BYTE>(product_id), static_cast<BYTE>(product_id >> 8)};
    return send_and_drain(device, kSetUsbIds, data, sizeof(data));
}

int32_t ctl_SetDeviceString(device_base* device, const BYTE* data, ULONG length) {
    // The limit must be tested before the copy, as the buffer holds exactly kDeviceStringMax
    // bytes.
    if (missing(data, length) || length > kDeviceStringMax) return refuse_command();
    BYTE buffer[kDeviceStringMax] = {};
    if (length != 0) std::memcpy(buffer, data, length);
    return send_and_drain(device, kSetDeviceString, buffer, length);
}

int32_t ctl_BleSetBroadcastName(device_base* device, const char* name, ULONG value) {
    // The extra byte leaves room for value after a name of full length.
    BYTE buffer[kBleNameMax + 1] = {};
    ULONG n = 0;
    while (name != nullptr && n < kBleNameMax && name[n] != '\0') {
        buffer[n] = static_cast<BYTE>(name[n]);
        ++n;
    }
    // value follows the last character directly, with no terminator between: name "AB" and value 5
    // send 41 42 05. A null or empty name sends the value byte alone, and a name over kBleNameMax
    // is cut.
    buffer[n] = static_cast<BYTE>(value);
    return send_and_drain(device, kBleSetName, buffer, n + 1);
}

int32_t ctl_BleSetAuthCode(device_base* device, const BYTE* code, ULONG length) {
    if (missing(code, length)) return refuse_command();
    BYTE buffer[kBleAuthCodeSize] = {};
    // The code is sent at its full fixed size: a shorter one is padded with zeros and a longer one
    // is cut, not refused.
    if (length != 0) std::memcpy(buffer, code, length < kBleAuthCodeSize ? length : kBleAuthCodeSize);
    return send_and_drain(device, kBleSetAuthCode, buffer, kBleAuthCodeSize);
}

int32_t ctl_BleSetLogo(device_base* device, const BYTE* logo, ULONG length) {
    if (missing(logo, length)) return refuse_command();
    // The logo is sent straight from the caller's memory, without the copy the other setters make.
    return send_and_drain(device, kBleSetLogo, logo, length);
}

int32_t ctl_SetReaderSettings(device_base* device, const BYTE* settings, ULONG length) {
    if (missing(settings, length) || length > kReaderSettingsMax) return refuse_command();
    BYTE buffer[kReaderSettingsMax] = {};
    if (length != 0) std::memcpy(buffer, settings, length);
    return send_and_drain(device, kReaderSettings, buffer, length);
}

// Same rules as ctl_SetReaderSettings; only the control row differs. The bytes sent number length,
// not the full buffer.
int32_t ctl_SetReaderSettings2(device_base* device, const BYTE* settings, ULONG length) {
    if (missing(settings, length) || length > kReaderSettingsMax) return refuse_command();
    BYTE buffer[kReaderSettingsMax] = {};
    if (length != 0) std::memcpy(buffer, settings, length);
    return send_and_drain(device, kReaderSettings2, buffer, length);
}

int32_t ctl_ApplyReaderSettings(device_base* device) {
    return send_and_drain(device, kApplyReaderSettings, nullptr, 0);
}

// out must have room for kBleNameMax bytes, all of which are written on success. A name that fills
// them has no terminating zero.
int32_t ctl_BleGetBroadcastName(device_base* device, BYTE* out) {
    if (out == nullptr) return refuse_command();
    uint32_t type = 0;
    if (dev_transport_type(device, &type) != 0) return kCmdStatusRefused;
    const control_block block(kBleGetName);
    // A HID device is sent the block with a zeroed payload before the answer is fetched; other
    // transports go directly to the receive.
    if (type == static_cast<uint32_t>(kTransportHid)) {
        const BYTE zeros[kBleNameMax] = {};
        const int32_t rc = send_block(device, block, zeros, sizeof(zeros));
        if (rc != kCmdOk) return rc;
    }
    BYTE answer[128] = {};
    ULONG length = sizeof(answer);
    const int32_t rc = receive_answer(device, block, answer, &length);
    // An oversized answer keeps its code 3, while a failed receive is reported as 2 instead of 1.
    if (rc != kCmdOk) return rc == kCmdReplyLength ? rc : kCmdStatusRefused;
    ULONG n = 0;
    while (n < kBleNameMax && answer[n] != 0) ++n;
    std::memcpy(out, answer, n);
    // Clears the rest, so old contents of out cannot be taken for part of the name.
    std::memset(out + n, 0, kBleNameMax - n);
    return kCmdOk;
}

int32_t ctl_WriteSectors(device_base* device, BYTE operation, ULONG first_sector, ULONG count, const BYTE* data) {
    // Must precede sector_bytes and the block, whose count field has 16 bits: 0x10000 would not
    // fit.
    if (count > kMaxSectors) return refuse_command();
    const ULONG length = sector_bytes(count);
    if (missing(data, length)) return refuse_command();
    return send_block(device, control_block(operation, first_sector, count), data, length);
}

int32_t ctl_ReadSectors(device_base* device, BYTE operation, ULONG first_sector, ULONG count, BYTE* out) {
    if (count > kMaxSectors) return refuse_command();
    const ULONG asked = sector_bytes(count);
    if (missing(out, asked)) return refuse_command();
    const control_block block(operation, first_sector, count);
    // receive_answer overwrites length with the bytes received, so the requested size stays in
    // asked for the comparison below.
    ULONG length = asked;
    const int32_t rc = receive_answer(device, block, out, &length);
    if (rc != kCmdOk) return rc;
    // A short answer counts as a failure even though the transfer itself worked; out may then
    // already hold part of the data.
    if (length != asked) {
        last_status_word = kSwBadReply;
        return kCmdExchangeFailed;
    }
    return kCmdOk;
}

}  // namespace skf
