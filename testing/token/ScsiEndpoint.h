// The simulated token as the SCSI generic node of a mass-storage token's CD-ROM interface: framed
// commands (FE 01 / FE 02 "GMCAPIDFS"), the maximum transfer (F9), the vendor control (FB), the
// sector cipher (FF 01 / FF 02) and INQUIRY. Faults bend the replies.
#pragma once

#include <string>
#include <vector>

#include "testing/token/DeviceNodeServer.h"
#include "testing/token/SimToken.h"

namespace sim_token {

struct ScsiFaults {
  uint32_t max_transfer = 32768;   // the F9 answer
  bool silent = false;             // requests get no answer
  bool wrong_tag = false;          // replies start with 0x13
  bool short_reply = false;        // replies of 4 bytes
  bool length_beyond = false;      // the reply length exceeds the bytes sent
  uint8_t status = 0;              // the SCSI status of every answer
  bool gone_inquiry = false;       // INQUIRY answers peripheral type byte 0
};

struct ScsiRequest {
  Bytes cdb;        // 16 bytes
  int direction;    // 0 none, 1 to the device, 2 from the device
  uint32_t length;  // transfer length
  Bytes data;       // data to the device
};

class ScsiEndpoint : public DeviceNodeServer {
 public:
  ScsiEndpoint(const std::string& socket_path, SimToken& token);
  ~ScsiEndpoint() override;

  void set_faults(const ScsiFaults& faults);
  std::vector<ScsiRequest> requests() const;
  // Bytes the sector cipher handled, summed over its exchanges.
  size_t sector_bytes() const;

 protected:
  void on_message(int connection, const Bytes& message) override;

 private:
  // Status and data in of one request.
  uint8_t run(const ScsiRequest& request, Bytes* data_in);

  SimToken& token_;
  mutable std::mutex lock_;
  ScsiFaults faults_;
  std::vector<ScsiRequest> requests_;
  Bytes pending_reply_;
  Bytes sector_reply_;
  size_t sector_bytes_ = 0;
};

}  // namespace sim_token
