/*
 * Runs a small HTTP server on one thread that takes connections in turn: Start binds and launches
 * AcceptLoop, which hands each connection to Serve unless the mode refuses it. lock_ guards the
 * mode, body, hook, recorded requests, open descriptors and stop flag, so settings can change
 * while the server runs. Stop wakes the thread wherever it waits and joins it.
 */
#include "testing/helper/FakeHelperServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "testing/servers/HttpRequestParser.h"

namespace fakehelper {

bool ParseMode(const std::string& text, Mode* mode) {
  static const std::pair<const char*, Mode> kModes[] = {{"answer", Mode::kAnswer},
                                                        {"empty", Mode::kEmpty},
                                                        {"500", Mode::kError500},
                                                        {"stall", Mode::kStall},
                                                        {"refuse", Mode::kRefuse}};
  // An unknown text leaves *mode alone, so the caller's default stands.
  for (const auto& item : kModes)
    if (text == item.first) return *mode = item.second, true;
  return false;
}

FakeHelperServer::~FakeHelperServer() { Stop(); }

bool FakeHelperServer::Start(unsigned short port, int waitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0) {
      socklen_t length = sizeof address;
      // With port 0 the kernel picks the port, so the real one is read back for Port().
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
      listener_ = fd;
      port_ = ntohs(address.sin_port);
      break;
    }
    close(fd);
    // Checked after the attempt, so waitMs 0 still tries once; 250 gives tries at about 0, 100,
    // 200 and 300 ms.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stopping_ = false;
  thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

// Shutting the sockets down ends a blocked poll or recv, and the notify ends a stall. The listener
// is closed only after the join, because the thread polls it. A second call does nothing more; a
// call from the hook would join its own thread.
void FakeHelperServer::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

void FakeHelperServer::SetMode(Mode mode) {
  std::lock_guard<std::mutex> guard(lock_);
  mode_ = mode;
}

void FakeHelperServer::SetBody(const std::string& body) {
  std::lock_guard<std::mutex> guard(lock_);
  body_ = body;
}

void FakeHelperServer::OnRequest(std::function<void(const fakeserver::RecordedRequest&)> hook) {
  std::lock_guard<std::mutex> guard(lock_);
  hook_ = std::move(hook);
}

std::vector<fakeserver::RecordedRequest> FakeHelperServer::Requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

void FakeHelperServer::AcceptLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_) return;
    }
    pollfd waiter{listener_, POLLIN, 0};
    // The short timeout lets an idle loop notice stopping_ within about 20 ms.
    if (poll(&waiter, 1, 20) <= 0) continue;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Mode mode;
    {
      std::lock_guard<std::mutex> guard(lock_);
      mode = mode_;
      open_.push_back(fd);
    }
    if (mode == Mode::kRefuse) {
      // Reset at once, as a closed port would.
      linger reset{1, 0};
      // A zero linger time makes the close below send a reset instead of an orderly end.
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    } else {
      Serve(fd);
    }
    // Removal and close share one hold of the lock, so Stop cannot shut down a descriptor number
    // that has been closed and reused.
    std::lock_guard<std::mutex> guard(lock_);
    open_.erase(std::find(open_.begin(), open_.end(), fd));
    close(fd);
  }
}

void FakeHelperServer::Serve(int fd) {
  std::string data;
  fakeserver::RecordedRequest request;
  size_t consumed = 0;
  char buffer[65536];
  for (;;) {
    auto result = fakeserver::HttpRequestParser::Parse(data, request, &consumed);
    if (result == fakeserver::HttpRequestParser::kDone) break;
    if (result == fakeserver::HttpRequestParser::kBad) return;
    pollfd waiter{fd, POLLIN, 0};
    // The five seconds limit each wait for more data, not the whole request.
    if (poll(&waiter, 1, 5000) <= 0) return;
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    data.append(buffer, static_cast<size_t>(got));
  }
  Mode mode;
  std::string body;
  std::function<void(const fakeserver::RecordedRequest&)> hook;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before the hook and the reply, so a client that has its answer finds its request in
    // Requests().
    requests_.push_back(request);
    mode = mode_;
    body = body_;
    hook = hook_;
  }
  // Runs on a copy with the lock released, so the hook may call the setters; what it sets applies
  // from the next request.
  if (hook) hook(request);
  if (mode == Mode::kStall) {
    std::unique_lock<std::mutex> guard(lock_);
    stopped_.wait(guard, [this] { return stopping_; });
    return;
  }
  std::string reply;
  if (mode == Mode::kError500) {
    reply = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\nConnection: close\r\n\r\nerror";
  } else {
    if (mode == Mode::kEmpty) body.clear();
    reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
  }
  size_t sent = 0;
  while (sent < reply.size()) {
    // send may take only part of the reply, and MSG_NOSIGNAL turns a vanished client into an error
    // instead of a fatal SIGPIPE.
    ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  // Wait for the client to close, so that the reply is not cut by a reset.
  pollfd waiter{fd, POLLIN, 0};
  while (poll(&waiter, 1, 2000) > 0 && recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
}

}  // namespace fakehelper
