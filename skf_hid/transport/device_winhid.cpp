/*
 * Sends each frame as one 1093-byte report and reads the reply as another. send builds the frame
 * under a new sequence number and write_report puts it out; receive looks for a report that
 * matches this number and lets take_reply check it and copy the response. The vendor pair send_ex
 * and receive_ex works without the sequence check. open has to come first, since it provides both
 * the handle and the event.
 */
#include "skf_hid/transport/device_winhid.h"

#include <cstring>

#include "platform/hid.h"
#include "skf_hid/transport/hid_frame.h"

namespace skf {
namespace {

constexpr uint32_t kDefaultTimeoutMs = 2000;
constexpr uint32_t kReopenPauseMs = 1000;
constexpr int kReads = 3;
constexpr size_t kReportSize = kReportData + 1;

HANDLE open_overlapped(const char* path) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

}  // namespace

device_winhid::device_winhid(const char* path) : device_win_base(path, kDefaultTimeoutMs) {}

int32_t device_winhid::open() {
    close();
    // close has also closed the event, so each open needs a new one before the first request.
    create_event();
    handle_ = open_overlapped(path_);
    if (handle_ == INVALID_HANDLE_VALUE) {
        // A refused open is tried once more after a second, and the error returned is that of the
        // second try.
        Sleep(kReopenPauseMs);
        handle_ = open_overlapped(path_);
        if (handle_ == INVALID_HANDLE_VALUE) return static_cast<int32_t>(GetLastError());
    }
    return 0;
}

int32_t device_winhid::write_report(const uint8_t frame[1092]) {
    // Dropping queued input reports first keeps an old reply from being read as the answer to this
    // frame.
    if (!HidD_FlushQueue(handle_)) return 1;
    if (timeout_ == 0) timeout_ = kDefaultTimeoutMs;
    uint8_t report[kReportSize];
    report[0] = 0;
    std::memcpy(report + 1, frame, kReportData);
    const BOOL done = WriteFile(handle_, report, kReportSize, nullptr, fresh_overlapped());
    return finish_io(done, true, timeout_);
}

int32_t device_winhid::read_report(uint8_t frame[1092]) {
    if (timeout_ == 0) timeout_ = kDefaultTimeoutMs;
    uint8_t report[kReportSize] = {};
    const BOOL done = ReadFile(handle_, report, kReportSize, nullptr, fresh_overlapped());
    const int32_t rc = finish_io(done, true, timeout_);
    if (rc == 0) std::memcpy(frame, report + 1, kReportData);
    return rc;
}

int32_t device_winhid::send(const uint8_t* command, uint32_t length) {
    if (length > kReportCommandLimit || (command == nullptr && length)) return 1;
    // The whole report goes out, so the bytes behind a short command must be zero, not stack
    // contents.
    uint8_t frame[kReportData] = {};
    build_command_frame(next_report_sequence(), command, length, frame);
    return write_report(frame) == 0 ? 0 : 1;
}

int32_t device_winhid::receive(uint8_t* out, uint32_t* length) {
    uint8_t frame[kReportData];
    // Up to three reports are read, so that replies to earlier commands can be passed over.
    for (int read = 0; read < kReads; ++read) {
        if (read_report(frame) != 0) return kReplyReadFailed;
        if (reply_sequence_matches(frame, current_report_sequence())) break;
    }
    return take_reply(frame, kReportData, kReportReplyLimit, out, length);
}

int32_t device_winhid::send_ex(const uint8_t* header, uint32_t header_length, const uint8_t* data, uint32_t length) {
    uint8_t frame[kReportData];
    if (build_ex_frame(header, header_length, data, length, frame, sizeof(frame)) == 0) return 1;
    return write_report(frame) == 0 ? 0 : 1;
}

int32_t device_winhid::receive_ex(const uint8_t*, uint32_t, uint8_t* out, uint32_t* length) {
    uint8_t frame[kReportData];
    if (read_report(frame) != 0) return 1;
    return take_ex_payload(frame, kReportData, kReportReplyLimit, out, length);
}

int32_t device_winhid::transmit(const uint8_t* command, uint32_t length, uint8_t* out, uint32_t* out_length) {
    // The caller learns only which half failed: 1 for sending, 2 for receiving.
    if (send(command, length) != 0) return 1;
    return receive(out, out_length) == 0 ? 0 : 2;
}

}  // namespace skf
