// A device node of a fake device tree: a Unix SOCK_SEQPACKET socket that the host's device calls
// connect to. Each connection gets a thread; messages of all connections are handled one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/token/Bytes.h"

namespace sim_token {

class DeviceNodeServer {
 public:
  // Binds and listens at the path (an existing file there is replaced); throws std::runtime_error.
  explicit DeviceNodeServer(const std::string& socket_path);
  virtual ~DeviceNodeServer();
  DeviceNodeServer(const DeviceNodeServer&) = delete;
  DeviceNodeServer& operator=(const DeviceNodeServer&) = delete;

  // Closes every connection and the socket and removes its file: the device is gone. Derived classes
  // call it in their destructors.
  void stop();
  const std::string& path() const { return path_; }
  size_t connections() const { return connections_.load(); }

 protected:
  // One message (tag byte first) of a connection; called with the handler lock held.
  virtual void on_message(int connection, const Bytes& message) = 0;
  // The connection has closed.
  virtual void on_close(int connection) { (void)connection; }
  static bool send_message(int connection, uint8_t tag, const Bytes& body);

 private:
  void accept_loop();
  void serve(int connection);

  std::string path_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::atomic<bool> stopped_{false};
  std::atomic<size_t> connections_{0};
  std::mutex handler_lock_;
  std::mutex threads_lock_;
  std::vector<std::thread> threads_;
  std::vector<int> fds_;
  std::thread acceptor_;
};

}  // namespace sim_token
