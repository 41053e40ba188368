// The vpcd protocol of the token's front end, against a listening socket standing in for vpcd.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/token/VpcdClient.h"
#include "testing/token/tests/TokenFixture.h"

namespace kit {
namespace {

class FakeVpcd {
 public:
  FakeVpcd() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(listener_, 1);
  }
  ~FakeVpcd() {
    if (peer_ >= 0) close(peer_);
    close(listener_);
  }
  uint16_t port() const { return port_; }
  bool accept_card() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    peer_ = accept(listener_, nullptr, nullptr);
    return peer_ >= 0;
  }
  void send_frame(const Bytes& payload) {
    Bytes frame;
    be16(frame, static_cast<uint32_t>(payload.size()));
    add(frame, payload);
    ASSERT_EQ(write(peer_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }
  // The next frame's payload; empty when the card closed the connection or nothing came in time.
  Bytes receive_frame(int timeout_ms = 5000) {
    uint8_t header[2];
    if (!read_exact(header, 2, timeout_ms)) return {};
    Bytes payload(static_cast<size_t>(header[0] << 8 | header[1]));
    if (!payload.empty() && !read_exact(payload.data(), payload.size(), timeout_ms)) return {};
    return payload;
  }
  bool closed_by_card() {
    uint8_t byte;
    pollfd p{peer_, POLLIN, 0};
    return poll(&p, 1, 5000) == 1 && read(peer_, &byte, 1) == 0;
  }

 private:
  bool read_exact(uint8_t* out, size_t n, int timeout_ms) {
    size_t got = 0;
    while (got < n) {
      pollfd p{peer_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) != 1) return false;
      ssize_t r = read(peer_, out + got, n - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  int listener_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
};

TEST(VpcdClientTest, ControlFramesAtrAndApdus) {
  FakeVpcd vpcd;
  sim_token::SimToken token(sim_token::Profile::parse(kProfile));
  sim_token::VpcdClient client(token, "127.0.0.1", vpcd.port());
  ASSERT_TRUE(client.start());
  ASSERT_TRUE(vpcd.accept_card());

  vpcd.send_frame({0x01});                    // power on: no answer
  vpcd.send_frame({0x04});                    // get ATR
  EXPECT_EQ(vpcd.receive_frame(), sim_token::SimToken::atr());
  vpcd.send_frame({0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});
  Bytes reply = vpcd.receive_frame();
  ASSERT_EQ(reply.size(), 290u);
  EXPECT_EQ(sw(reply), 0x9000);

  // An extended command longer than 255 bytes arrives whole.
  Bytes big(600, 0x41);
  vpcd.send_frame(apdu13(0x80, 0x02, 0x00, 0x00, big));
  EXPECT_EQ(sw(vpcd.receive_frame()), 0x6700);
  EXPECT_EQ(token.count("SetLabel"), 1u);

  // A reset needs no answer; a short-form command after it is served.
  vpcd.send_frame({0x02});
  vpcd.send_frame({0x80, 0x50, 0x00, 0x00, 0x08});
  EXPECT_EQ(vpcd.receive_frame().size(), 10u);

  // Taking the token out closes the connection: the reader sees no card.
  token.remove();
  EXPECT_TRUE(vpcd.closed_by_card());
  client.stop();
}

TEST(VpcdClientTest, NoReaderListening) {
  sim_token::SimToken token;
  uint16_t port;
  {
    FakeVpcd gone;
    port = gone.port();
  }
  sim_token::VpcdClient client(token, "127.0.0.1", port);
  EXPECT_FALSE(client.start(100));
  EXPECT_FALSE(client.connected());
}

}  // namespace
}  // namespace kit
