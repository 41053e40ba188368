/*
 * Serves messages on a Unix socket with one accepting thread and one thread per connection, all of
 * them waiting on their own descriptor and on a shared stop event. The handler lock keeps message
 * and close callbacks from overlapping, while a second lock guards the lists of threads and
 * descriptors. Descriptors are closed only after the threads are joined, so a number cannot be
 * reused while a thread still works with it.
 */
#include "testing/token/DeviceNodeServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim_token {
namespace {

constexpr size_t kMaxMessage = 1 + 64 + 65536;

// Waits for the fd or the stop event; true when the fd is readable.
bool wait_readable(int fd, int stop_fd) {
  struct pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The stop event wins over data that is waiting.
    if (r <= 0 || fds[1].revents) return false;
    return true;
  }
}

}  // namespace

DeviceNodeServer::DeviceNodeServer(const std::string& socket_path) : path_(socket_path) {
  sockaddr_un address{};
  if (path_.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long: " + path_);
  ::unlink(path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("cannot listen at " + path_ + ": " + std::strerror(errno));
  }
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  acceptor_ = std::thread([this]() { accept_loop(); });
}

// Returns at once when a derived destructor has already called stop. That earlier call matters
// because the threads use virtual methods whose derived part is gone by now.
DeviceNodeServer::~DeviceNodeServer() { stop(); }

void DeviceNodeServer::stop() {
  if (stopped_.exchange(true)) return;
  uint64_t one = 1;
  // Nobody reads the event, so it stays signalled and wakes every waiting thread, not just one.
  ssize_t ignored = ::write(stop_fd_, &one, sizeof(one));
  (void)ignored;
  // Joined first: after this neither list can grow, so the loops below need no lock.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> guard(threads_lock_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : threads_) t.join();
  for (int fd : fds_) ::close(fd);
  ::close(listen_fd_);
  ::close(stop_fd_);
  ::unlink(path_.c_str());
}

void DeviceNodeServer::accept_loop() {
  while (wait_readable(listen_fd_, stop_fd_)) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> guard(threads_lock_);
    fds_.push_back(fd);
    ++connections_;
    threads_.emplace_back([this, fd]() { serve(fd); });
  }
}

void DeviceNodeServer::serve(int connection) {
  Bytes buffer(kMaxMessage);
  while (wait_readable(connection, stop_fd_)) {
    ssize_t got = ::recv(connection, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::lock_guard<std::mutex> guard(handler_lock_);
    on_message(connection, Bytes(buffer.begin(), buffer.begin() + got));
  }
  std::lock_guard<std::mutex> guard(handler_lock_);
  on_close(connection);
}

bool DeviceNodeServer::send_message(int connection, uint8_t tag, const Bytes& body) {
  Bytes message(1 + body.size());
  message[0] = tag;
  std::copy(body.begin(), body.end(), message.begin() + 1);
  return ::send(connection, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
}

}  // namespace sim_token
