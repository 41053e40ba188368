/*
 * Serves a simulated token over HID-style reports carried as socket messages. An incoming report
 * is logged, then treated as a whole frame or as a chunk to be joined per connection; answer takes
 * the command out of the finished frame, runs it on the token and wraps the response. Replies go
 * out at once, except for kControlIo, where they wait in a queue that feature polls empty. lock_
 * guards the records, faults, assemblies and queues and is not recursive, so it is released before
 * calling a method that takes it.
 */
#include "testing/token/HidEndpoint.h"

#include <algorithm>

namespace sim_token {
namespace {

constexpr size_t kHeader = 23;
constexpr size_t kReportData = 1092;
// The largest multiple-chunk payload that fits the low six bits of the flag byte. A chunk report
// is a report number byte, the flag byte and 63 data bytes, 65 in all.
constexpr size_t kChunkData = 63;
constexpr size_t kChunkReport = 65;
constexpr uint8_t kFirst = 0x80;
constexpr uint8_t kLast = 0x40;
constexpr uint8_t kReportTag = 'R';
constexpr uint8_t kFeatureTag = 'F';
constexpr size_t kEndlessChunks = 40;

// The command of a frame, or false when the frame is not a command frame.
bool command_of(const Bytes& frame, Bytes* command) {
  if (frame.size() < kHeader || frame[0] != 0xFE || frame[1] != 0x01 || frame[20] != 0x12) return false;
  const size_t n = static_cast<size_t>(frame[21]) << 8 | frame[22];
  // The stated length must lie within the frame; bytes after it, such as report padding, are
  // ignored.
  if (kHeader + n > frame.size()) return false;
  command->assign(frame.begin() + kHeader, frame.begin() + kHeader + n);
  return true;
}

Bytes chunk_report(const uint8_t* bytes, size_t count, bool first, bool last) {
  Bytes report(kChunkReport, 0);
  // A count above 63 would run into the flag bits. A lone chunk of 25 bytes is 0x19 with both
  // flags, so 0xD9.
  report[1] = static_cast<uint8_t>(count | (first ? kFirst : 0) | (last ? kLast : 0));
  std::copy(bytes, bytes + count, report.begin() + 2);
  return report;
}

}  // namespace

HidEndpoint::HidEndpoint(const std::string& socket_path, HidKind kind, SimToken& token)
    : DeviceNodeServer(socket_path), kind_(kind), token_(token) {}

// Stops the server while this class's members and overrides still exist; in the base destructor
// they would be gone.
HidEndpoint::~HidEndpoint() { stop(); }

void HidEndpoint::set_faults(const HidFaults& faults) {
  std::lock_guard<std::mutex> guard(lock_);
  faults_ = faults;
}

std::vector<Bytes> HidEndpoint::frames() const {
  std::lock_guard<std::mutex> guard(lock_);
  return frames_;
}

std::vector<Bytes> HidEndpoint::reports() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reports_;
}

size_t HidEndpoint::overlaps() const {
  std::lock_guard<std::mutex> guard(lock_);
  return overlaps_;
}

size_t HidEndpoint::feature_polls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return polls_;
}

Bytes HidEndpoint::reply_frame(uint8_t sequence, const Bytes& response, const HidFaults& faults) {
  Bytes frame(kHeader + response.size(), 0);
  if (!faults.no_marker) frame[faults.marker_in_byte1 ? 1 : 0] = 0xAA;
  // The payload length also counts the three bytes at 20 to 22 and is stored low byte first,
  // unlike the response length. A two-byte response gives 05 00 here and 00 02 there. A negative
  // fault value means the true length.
  const size_t payload = faults.payload_length >= 0 ? static_cast<size_t>(faults.payload_length) : response.size() + 3;
  frame[2] = static_cast<uint8_t>(payload & 0xFF);
  frame[3] = static_cast<uint8_t>(payload >> 8);
  frame[19] = faults.zero_sequence ? 0 : sequence;
  frame[20] = 0x12;
  const size_t told = response.size() + static_cast<size_t>(faults.extra_response_length);
  frame[21] = static_cast<uint8_t>(told >> 8);
  frame[22] = static_cast<uint8_t>(told & 0xFF);
  std::copy(response.begin(), response.end(), frame.begin() + kHeader);
  return frame;
}

void HidEndpoint::on_message(int connection, const Bytes& message) {
  if (message.empty()) return;
  const Bytes body(message.begin() + 1, message.end());
  if (message[0] == kFeatureTag && kind_ == HidKind::kControlIo) return on_feature_poll(connection);
  if (message[0] != kReportTag) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    reports_.push_back(body);
  }
  if (kind_ == HidKind::kReport) return on_report(connection, body);
  on_chunk(connection, body);
}

void HidEndpoint::on_close(int connection) {
  std::lock_guard<std::mutex> guard(lock_);
  assembly_.erase(connection);
  queued_.erase(connection);
  empty_left_.erase(connection);
}

void HidEndpoint::on_report(int connection, const Bytes& report) {
  if (report.size() < 1 + kHeader) return;
  answer(connection, Bytes(report.begin() + 1, report.end()));
}

void HidEndpoint::on_chunk(int connection, const Bytes& report) {
  if (report.size() < 2) return;
  // The stated count is limited to what arrived: a 10-byte report claiming 63 yields 8.
  const size_t count = std::min<size_t>(report[1] & 0x3F, report.size() - 2);
  Bytes frame;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (report[1] & kFirst) {
      for (const auto& other : assembly_)
        if (other.first != connection && !other.second.empty()) ++overlaps_;
      assembly_[connection].clear();
    }
    Bytes& assembly = assembly_[connection];
    assembly.insert(assembly.end(), report.begin() + 2, report.begin() + 2 + count);
    if (!(report[1] & kLast)) return;
    // The swap leaves the assembly empty, so this connection no longer counts as an overlap for
    // others.
    frame.swap(assembly);
  }
  answer(connection, frame);
}

void HidEndpoint::answer(int connection, const Bytes& frame) {
  Bytes command;
  if (!command_of(frame, &command)) return;
  HidFaults faults;
  {
    std::lock_guard<std::mutex> guard(lock_);
    frames_.push_back(frame);
    faults = faults_;
  }
  // Runs without the lock, so the records can be read meanwhile. A silent fault drops the reply,
  // but the command has still run.
  const Bytes response = token_.transmit(command);
  if (faults.silent || response.empty()) return;  // a token that is out does not answer either
  const uint8_t sequence = frame[19];
  for (int i = 0; i < faults.wrong_sequence_replies; ++i) {
    HidFaults plain = faults;
    // Otherwise zero_sequence would write 0 over the number passed in.
    plain.zero_sequence = false;
    const Bytes wrong = reply_frame(static_cast<uint8_t>(sequence + 1 == 0 ? 1 : sequence + 1), response, plain);
    if (kind_ == HidKind::kReport) {
      Bytes report(1 + kReportData, 0);
      std::copy(wrong.begin(), wrong.begin() + std::min(wrong.size(), kReportData), report.begin() + 1);
      send_message(connection, kReportTag, report);
    } else {
      send_chunks(connection, wrong);
    }
  }
  const Bytes reply = reply_frame(sequence, response, faults);
  if (kind_ == HidKind::kReport) {
    Bytes report(1 + kReportData, 0);
    std::copy(reply.begin(), reply.begin() + std::min(reply.size(), kReportData), report.begin() + 1);
    send_message(connection, kReportTag, report);
    return;
  }
  send_chunks(connection, reply);
}

void HidEndpoint::send_chunks(int connection, const Bytes& frame) {
  std::vector<Bytes> chunks;
  bool endless;
  {
    std::lock_guard<std::mutex> guard(lock_);
    endless = faults_.endless_chunks;
  }
  if (endless) {
    Bytes padded = frame;
    // Forty full chunks, 2520 bytes, go out with the last flag unset, so the reader never sees an
    // end.
    padded.resize(kChunkData * kEndlessChunks, 0);
    for (size_t i = 0; i < kEndlessChunks; ++i)
      chunks.push_back(chunk_report(padded.data() + i * kChunkData, kChunkData, i == 0, false));
  } else {
    // A 100-byte frame becomes chunks of 63 and 37 bytes with flag bytes 0xBF and 0x65.
    for (size_t at = 0; at < frame.size(); at += kChunkData) {
      const size_t count = std::min(kChunkData, frame.size() - at);
      chunks.push_back(chunk_report(frame.data() + at, count, at == 0, at + count == frame.size()));
    }
  }
  if (kind_ == HidKind::kChunked) {
    for (const Bytes& chunk : chunks) send_message(connection, kReportTag, chunk);
    return;
  }
  std::lock_guard<std::mutex> guard(lock_);
  auto& queue = queued_[connection];
  // Appended, so wrong-sequence replies are polled before the real one.
  queue.insert(queue.end(), chunks.begin(), chunks.end());
  empty_left_[connection] = faults_.empty_polls;
}

void HidEndpoint::on_feature_poll(int connection) {
  Bytes report;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++polls_;
    auto& queue = queued_[connection];
    int& empty = empty_left_[connection];
    // With empty_polls 2, two polls get a blank report before the first chunk. A silent fault also
    // answers blank and leaves the queue as it is.
    if (empty > 0 || queue.empty() || faults_.silent) {
      if (empty > 0) --empty;
      report = Bytes(kChunkReport, 0);
    } else {
      report = queue.front();
      queue.erase(queue.begin());
    }
  }
  send_message(connection, kFeatureTag, report);
}

}  // namespace sim_token
