// A relay between PC/SC clients and the service's socket that holds every answer of the service for
// a while before it passes it on, so that a client's calls stay inside pcsclite that long. Requests
// go to the service at once. One thread carries every connection.
#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace pcsc_exit {

class SlowRelay {
 public:
  // Listens on `path`, a socket of its own, and connects each client to `service`. Throws
  // std::runtime_error when it cannot listen.
  SlowRelay(std::string path, std::string service, std::chrono::milliseconds hold);
  // Closes every connection and the socket.
  ~SlowRelay();
  SlowRelay(const SlowRelay&) = delete;
  SlowRelay& operator=(const SlowRelay&) = delete;

  const std::string& path() const { return path_; }

 private:
  void Run();

  std::string path_;
  std::string service_;
  std::chrono::milliseconds hold_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};  // a pipe: its read end turns readable at the end
  std::thread thread_;
};

}  // namespace pcsc_exit
