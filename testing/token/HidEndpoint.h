// The simulated token as a HID device node: whole 1093-byte reports, 63-byte chunks in 65-byte
// reports, or chunks out and feature-report polls in (control I/O). Faults bend the reply frames.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/token/DeviceNodeServer.h"
#include "testing/token/SimToken.h"

namespace sim_token {

enum class HidKind { kReport, kChunked, kControlIo };

struct HidFaults {
  int wrong_sequence_replies = 0;   // replies with another sequence number sent before the right one
  bool no_marker = false;           // neither byte 0 nor byte 1 is 0xAA
  bool marker_in_byte1 = false;     // 0xAA in byte 1 only
  bool zero_sequence = false;       // byte 19 is 0
  int payload_length = -1;          // the value at offset 2; -1: the reply's own
  int extra_response_length = 0;    // added to the response length at offset 21
  bool endless_chunks = false;      // reply chunks never carry the last flag
  bool silent = false;              // commands get no reply (control I/O: only empty polls)
  int empty_polls = 0;              // control I/O: empty feature reports before each reply
};

class HidEndpoint : public DeviceNodeServer {
 public:
  HidEndpoint(const std::string& socket_path, HidKind kind, SimToken& token);
  ~HidEndpoint() override;

  void set_faults(const HidFaults& faults);
  // Every command frame received (header included), in order.
  std::vector<Bytes> frames() const;
  // Output reports as received (report ID first).
  std::vector<Bytes> reports() const;
  // Chunks that began a frame while another connection's frame was still incomplete.
  size_t overlaps() const;
  size_t feature_polls() const;

  // The reply frame of a response: marker, payload length, sequence, tag, response length, data.
  static Bytes reply_frame(uint8_t sequence, const Bytes& response, const HidFaults& faults);

 protected:
  void on_message(int connection, const Bytes& message) override;
  void on_close(int connection) override;

 private:
  void on_report(int connection, const Bytes& report);
  void on_chunk(int connection, const Bytes& report);
  void on_feature_poll(int connection);
  void answer(int connection, const Bytes& frame);
  void send_chunks(int connection, const Bytes& frame);

  HidKind kind_;
  SimToken& token_;
  mutable std::mutex lock_;
  HidFaults faults_;
  std::vector<Bytes> frames_;
  std::vector<Bytes> reports_;
  std::map<int, Bytes> assembly_;             // frame being received per connection
  std::map<int, std::vector<Bytes>> queued_;  // control I/O: chunk reports waiting for polls
  std::map<int, int> empty_left_;
  size_t overlaps_ = 0;
  size_t polls_ = 0;
};

}  // namespace sim_token
