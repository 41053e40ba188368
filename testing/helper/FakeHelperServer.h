// A stand-in for the local helper's HTTP endpoint: answers POSTs on a loopback port with a set body,
// an empty body or a 500, stalls without answering, or refuses connections; records every request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/servers/FakeRequest.h"

namespace fakehelper {

enum class Mode { kAnswer, kEmpty, kError500, kStall, kRefuse };

// "answer", "empty", "500", "stall", "refuse".
bool ParseMode(const std::string& text, Mode* mode);

class FakeHelperServer {
 public:
  FakeHelperServer() = default;
  ~FakeHelperServer();
  FakeHelperServer(const FakeHelperServer&) = delete;
  FakeHelperServer& operator=(const FakeHelperServer&) = delete;

  // Listens on 127.0.0.1:port (0: an ephemeral port). A busy port is retried for waitMs, then false.
  bool Start(unsigned short port = 0, int waitMs = 0);
  void Stop();
  unsigned short Port() const { return port_; }

  void SetMode(Mode mode);
  void SetBody(const std::string& body);
  // Called for each complete request, on the server's thread.
  void OnRequest(std::function<void(const fakeserver::RecordedRequest&)> hook);
  std::vector<fakeserver::RecordedRequest> Requests() const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  mutable std::mutex lock_;
  std::condition_variable stopped_;
  Mode mode_ = Mode::kAnswer;
  std::string body_ = "{\"result\":\"1.0.0.1\"}";
  std::function<void(const fakeserver::RecordedRequest&)> hook_;
  std::vector<fakeserver::RecordedRequest> requests_;
  std::vector<int> open_;
  int listener_ = -1;
  unsigned short port_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace fakehelper
