// Replies of a hostile signing server over a real loopback connection: the one-shot receive loop
// with its reply-end rules (end of head, Content-Length, closing tag), never reading past what
// arrived and never waiting past its time-out. Input: one switch byte, then the bytes the server sends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "clientapi/transport/CQivoSocket.h"
#include "clientapi/transport/SocketIo.h"
#include "common/fuzz_check.h"
#include "platform/clock.h"

namespace {

int g_listener = -1;
unsigned short g_port = 0;

void Listen() {
  g_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(g_listener >= 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(bind(g_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  FUZZ_CHECK(listen(g_listener, 16) == 0);
  socklen_t len = sizeof addr;
  FUZZ_CHECK(getsockname(g_listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
  g_port = ntohs(addr.sin_port);
}

// The server side of one exchange: accepts, sends the reply, then closes or keeps the line open.
int Serve(const char* reply, size_t size, bool keepOpen) {
  pollfd p{g_listener, POLLIN, 0};
  if (poll(&p, 1, 1000) != 1) return -1;
  int fd = accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(fd, reply + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (!keepOpen) {
    close(fd);
    return -1;
  }
  return fd;
}

// The pure reply-end rules on the whole text.
void Rules(const std::string& text) {
  int contentLength = -7;
  int total = SocketIo::GetContentLength(text, &contentLength);
  FUZZ_CHECK(total >= -1);
  if (contentLength != -7) FUZZ_CHECK(contentLength >= 0);
  SocketIo::IsReplyComplete(text, total);
  CQivoSocket::GetContentLength(text, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Receive time-outs pass in virtual time: a server that stops sending costs a millisecond.
  auto clock = std::make_shared<platform::VirtualClock>();
  clock->SetWaitGraceMs(1);
  platform::SetClock(clock);
  Listen();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const bool keepOpen = data[0] & 1;
  const char* reply = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;
  Rules(std::string(reply, n));

  CQivoSocket socket(false);
  if (socket.Connect("127.0.0.1", g_port) != 0) return 0;
  int server = Serve(reply, n, keepOpen);
  SocketReply received;
  socket.RecvResponse(received);
  // What the client kept is exactly a prefix of what the server sent.
  FUZZ_CHECK(received.strMemoryBuffer.size() <= n);
  FUZZ_CHECK(received.strMemoryBufferLength == static_cast<int>(received.strMemoryBuffer.size()));
  FUZZ_CHECK(std::memcmp(received.strMemoryBuffer.data(), reply, received.strMemoryBuffer.size()) == 0);
  if (server >= 0) close(server);
  socket.CloseSocket();
  return 0;
}
