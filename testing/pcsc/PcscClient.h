// A small pcsclite client for tests: list readers, connect, transmit, watch card presence.
// pcsclite's own headers stay in the source file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcsc_harness {

class PcscClient {
 public:
  PcscClient();   // establishes a context; throws std::runtime_error when pcscd does not answer
  ~PcscClient();
  PcscClient(const PcscClient&) = delete;
  PcscClient& operator=(const PcscClient&) = delete;

  std::vector<std::string> readers();
  // Connects to the card in the reader (shared, T=1 or T=0); false with last_error() set.
  bool connect(const std::string& reader);
  void disconnect();
  // One APDU; the reply with SW1 SW2, or empty with last_error() set.
  std::vector<uint8_t> transmit(const std::vector<uint8_t>& apdu);
  std::vector<uint8_t> atr();
  // Present (true) or empty (false) as pcscd reports the reader now.
  bool card_present(const std::string& reader);
  // Waits for the reader to reach that state; false on time-out.
  bool wait_card(const std::string& reader, bool present, int timeout_ms);
  long last_error() const { return last_error_; }

 private:
  long context_ = 0;
  long card_ = 0;
  unsigned long protocol_ = 0;
  long last_error_ = 0;
};

}  // namespace pcsc_harness
