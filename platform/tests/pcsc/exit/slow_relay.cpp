/*
 * Forwards bytes between Unix stream sockets in one poll loop and delays only those going back to
 * the client. The constructor listens before it starts the thread, so clients can connect once it
 * returns. Each accepted client is paired with a new service connection in a Link, which only the
 * loop's thread touches. The destructor ends the loop through the stop pipe and joins it before
 * closing the listener.
 */
#include "platform/tests/pcsc/exit/slow_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <vector>

namespace pcsc_exit {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, which the copy below includes, so a length equal
  // to the array's size is refused too.
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

int ConnectTo(const std::string& path) {
  const sockaddr_un address = AddressOf(path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // A peer that has closed gives an error here instead of a SIGPIPE, which would by default end
    // the whole process.
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// One client and its connection to the service, with the answers not yet passed on.
struct Link {
  struct Answer {
    Clock::time_point due;
    std::string bytes;
  };
  int client = -1;
  int service = -1;
  bool serviceOpen = true;
  bool dead = false;
  // Every answer gets the same hold, so the queue is in order of due time and its front is the
  // next to send.
  std::deque<Answer> held;
};

}  // namespace

SlowRelay::SlowRelay(std::string path, std::string service, std::chrono::milliseconds hold)
    : path_(std::move(path)), service_(std::move(service)), hold_(hold) {
  const sockaddr_un address = AddressOf(path_);
  // A socket file left at this path would make bind fail.
  unlink(path_.c_str());
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 64) != 0 || pipe2(stop_, O_CLOEXEC) != 0) {
    // Taken before close, which may change errno.
    const std::string reason = std::strerror(errno);
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("cannot listen on " + path_ + ": " + reason);
  }
  thread_ = std::thread([this] { Run(); });
}

SlowRelay::~SlowRelay() {
  // Closing the write end hangs up the read end, which wakes poll even when it has no timeout.
  close(stop_[1]);
  thread_.join();
  close(stop_[0]);
  close(listener_);
  unlink(path_.c_str());
}

void SlowRelay::Run() {
  std::vector<Link> links;
  for (;;) {
    const Clock::time_point now = Clock::now();
    int timeout = -1;
    for (const Link& link : links)
      if (!link.held.empty()) {
        // Rounded up: with 0.4 ms left, a timeout of 0 would make the loop spin until the answer
        // is due.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(link.held.front().due - now).count();
        const int ms = static_cast<int>(std::max<long long>(0, wait));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
    std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const Link& link : links) {
      fds.push_back({link.client, POLLIN, 0});
      // poll skips a negative descriptor, so an ended service no longer wakes the loop while each
      // link keeps its two slots.
      fds.push_back({link.serviceOpen ? link.service : -1, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const int service = client >= 0 ? ConnectTo(service_) : -1;
      if (service >= 0) {
        links.push_back(Link{client, service, true, false, {}});
      } else if (client >= 0) {
        close(client);
      }
    }
    char buffer[4096];
    // A link accepted in this pass has no slots yet: with one older link fds has 4 entries, and
    // index 1 would need slot 4.
    for (size_t i = 0; i < links.size() && 2 + 2 * i < fds.size(); ++i) {
      Link& link = links[i];
      const short fromClient = fds[2 + 2 * i].revents;
      const short fromService = fds[3 + 2 * i].revents;
      if (fromClient) {
        const ssize_t got = read(link.client, buffer, sizeof buffer);
        if (got <= 0 || !SendAll(link.service, buffer, static_cast<size_t>(got))) link.dead = true;
      }
      if (fromService) {
        const ssize_t got = read(link.service, buffer, sizeof buffer);
        if (got <= 0) link.serviceOpen = false;
        else link.held.push_back({Clock::now() + hold_, std::string(buffer, static_cast<size_t>(got))});
      }
      while (!link.dead && !link.held.empty() && link.held.front().due <= Clock::now()) {
        if (!SendAll(link.client, link.held.front().bytes.data(), link.held.front().bytes.size())) link.dead = true;
        link.held.pop_front();
      }
      // When the service has closed, the link lives on until its held answers are delivered.
      if (!link.serviceOpen && link.held.empty()) link.dead = true;
    }
    for (Link& link : links)
      if (link.dead) {
        close(link.client);
        close(link.service);
      }
    links.erase(std::remove_if(links.begin(), links.end(), [](const Link& link) { return link.dead; }), links.end());
  }
  for (Link& link : links) {
    close(link.client);
    close(link.service);
  }
}

}  // namespace pcsc_exit
