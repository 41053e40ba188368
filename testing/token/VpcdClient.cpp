/*
 * Holds a TCP connection to a reader and answers its length-prefixed frames from the simulated
 * token on a background thread. start() connects, creates a wake-up pipe and launches serve(),
 * which reads one frame at a time, acts on one-byte control frames and hands the others to the
 * token. stop() writes to the pipe, joins the thread and only then closes the descriptors, so the
 * thread does not lose them in mid-use. finished_ reports the end of serve() while fd_ stays open
 * until stop().
 */
#include "testing/token/VpcdClient.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace sim_token {

VpcdClient::VpcdClient(SimToken& token, std::string host, uint16_t port)
    : token_(token), host_(std::move(host)), port_(port) {}

VpcdClient::~VpcdClient() { stop(); }

bool VpcdClient::connect_once() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0) return false;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
      break;
    }
    close(fd);
  }
  freeaddrinfo(found);
  return fd_ >= 0;
}

bool VpcdClient::start(int timeout_ms) {
  stop();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The attempt comes before the deadline check, so a time-out of 0 still tries once.
  while (!connect_once()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  finished_ = false;
  served_ = 0;
  thread_ = std::thread([this] { serve(); });
  return true;
}

void VpcdClient::stop() {
  if (thread_.joinable()) {
    ssize_t ignored = write(wake_[1], "x", 1);
    (void)ignored;
    thread_.join();
  }
  // A second call finds -1 in all three and closes nothing, which lets start() and the destructor
  // call stop() unconditionally.
  for (int* fd : {&fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

bool VpcdClient::read_exact(uint8_t* buffer, size_t n) {
  size_t got = 0;
  while (got < n) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The 100 ms limit wakes the loop even when the reader is silent, so a removed token is
    // noticed below.
    if (poll(fds, 2, 100) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents) return false;
    if (!token_.present()) return false;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // The reader writes a frame's length and body apart: acknowledge at once (the kernel drops
    // quick-ack mode again after a while, so it is set before every read).
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    ssize_t r = recv(fd_, buffer + got, n - got, 0);
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

bool VpcdClient::write_frame(const Bytes& payload) {
  Bytes frame;
  put_be16(frame, static_cast<uint32_t>(payload.size()));
  append(frame, payload);
  size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL makes a closed peer an error return; without it SIGPIPE would by default end
    // the process.
    ssize_t w = send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(w);
  }
  return true;
}

void VpcdClient::serve() {
  uint8_t header[2];
  while (read_exact(header, 2)) {
    size_t length = get_be16(header);
    Bytes payload(length);
    if (length && !read_exact(payload.data(), length)) break;
    if (length == 1) {
      switch (payload[0]) {
        case 0x00:
        case 0x01:
        case 0x02: token_.power_cycle(); continue;
        case 0x04:
          if (!write_frame(SimToken::atr())) goto done;
          continue;
        default: continue;
      }
    }
    Bytes reply = token_.transmit(payload);
    ++served_;
    if (reply.empty() || !write_frame(reply)) break;
    if (!token_.present()) break;
  }
done:
  // Only shuts the socket down: the peer sees the end at once, while closing fd_ stays with stop()
  // on the other thread.
  shutdown(fd_, SHUT_RDWR);
  finished_ = true;
}

}  // namespace sim_token
