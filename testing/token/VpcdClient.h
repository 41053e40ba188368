// Connects a simulated token to a vpcd reader (the virtual card side of the vpcd protocol):
// TCP, frames with a 2-byte big-endian length; 1-byte control frames 00 power off, 01 power on,
// 02 reset, 04 get ATR; any longer frame is a command APDU answered with the token's reply.
// While connected the reader holds a card; closing the connection takes the card out.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "testing/token/SimToken.h"

namespace sim_token {

class VpcdClient {
 public:
  VpcdClient(SimToken& token, std::string host, uint16_t port);
  ~VpcdClient();
  VpcdClient(const VpcdClient&) = delete;
  VpcdClient& operator=(const VpcdClient&) = delete;

  // Connects (retrying until the time-out while the reader is not listening yet) and serves
  // the reader on a background thread. False when no connection could be made.
  bool start(int timeout_ms = 30000);
  // Closes the connection (the card leaves the reader) and joins the thread.
  void stop();
  bool connected() const { return fd_ >= 0 && !finished_; }
  // Number of APDUs served on the current connection.
  size_t served() const { return served_; }

 private:
  bool connect_once();
  void serve();
  bool read_exact(uint8_t* buffer, size_t n);
  bool write_frame(const Bytes& payload);

  SimToken& token_;
  std::string host_;
  uint16_t port_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> finished_{false};
  std::atomic<size_t> served_{0};
};

}  // namespace sim_token
