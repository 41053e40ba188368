// A fake I/O broker: the pipe "\\.\pipe\VelkaIOSvr" of the configuration root (<root>/pipe/VelkaIOSvr,
// SOCK_SEQPACKET) serving simulated mass-storage tokens in the broker's records. Each request is one
// record (2096 bytes, 16420 for the bulk requests 1007 and 1008) answered by one of the same size:
//   0 "aklv", 4 request code, 8 result (0 success; for 1000 the number of names), 16.. the fields:
//   1000 enumerate: names at 48, 256 bytes each;     1001 open: name at 16, handle out at 276;
//   1002 close: handle at 16;                          1003 send: handle, length n at 20, command at 24;
//   1004 receive: length out at 20, data at 24;        1005 transmit: as 1003, then the reply as 1004;
//   1007 bulk write and 1008 bulk read: 9-byte block at 20, length at 32, data at 36 (INQUIRY answers).
// Faults bend the replies.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "testing/token/DeviceNodeServer.h"
#include "testing/token/SimToken.h"

namespace sim_token {

struct BrokerFaults {
  int32_t result = 0;              // the result of every request but the enumeration
  bool override_count = false;     // the enumeration answers `count` whatever it lists
  int32_t count = 0;
  uint32_t reply_length = 0;       // nonzero: the lengths at 20 and 32 of every reply
  bool silent = false;             // requests get no answer
  bool gone_inquiry = false;       // INQUIRY answers peripheral type byte 0
};

class BrokerEndpoint : public DeviceNodeServer {
 public:
  static constexpr uint32_t kRecordSize = 2096;
  static constexpr uint32_t kBulkRecordSize = 16420;

  // Serves at <root>/pipe/VelkaIOSvr (the folder is made).
  explicit BrokerEndpoint(const std::string& config_root);
  ~BrokerEndpoint() override;

  // A token listed and opened under the name.
  void add_token(const std::string& name, SimToken& token);
  void set_faults(const BrokerFaults& faults);
  // Every request record received, in order.
  std::vector<Bytes> requests() const;

 protected:
  void on_message(int connection, const Bytes& message) override;

 private:
  void answer(Bytes& record);
  SimToken* token_of(uint32_t handle);

  mutable std::mutex lock_;
  std::vector<std::pair<std::string, SimToken*>> tokens_;
  BrokerFaults faults_;
  std::vector<Bytes> requests_;
  Bytes pending_;  // the reply that a receive hands out
};

}  // namespace sim_token
