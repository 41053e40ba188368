/*
 * Exercises the Winsock calls over real loopback TCP connections and compares results, error codes
 * and option values with what Windows programs expect. Listener supplies a local port to connect
 * to, NewSocket makes the client end, and WaitOn turns a select call into a short string that is
 * easy to compare. A failing call returns SOCKET_ERROR and leaves its reason in WSAGetLastError,
 * which the tests read before making another socket call.
 */
#include "platform/winsock.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/clock.h"

static_assert(sizeof(SOCKET) == sizeof(UINT_PTR), "SOCKET is as wide as UINT_PTR");
// The value is unsigned, so failure has to be tested by comparing with INVALID_SOCKET; a check for
// less than zero would never be true.
static_assert(INVALID_SOCKET == static_cast<SOCKET>(~static_cast<UINT_PTR>(0)), "INVALID_SOCKET is all ones");

namespace {

// A loopback listener made with the calls under test.
class Listener {
 public:
  // The port is left at zero, so the system picks a free one; getsockname then reads it back for
  // Address.
  Listener() {
    socket_ = WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    EXPECT_NE(socket_, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    EXPECT_EQ(bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(socket_, 8), 0);
    int length = sizeof(address);
    EXPECT_EQ(getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    address_ = address;
  }
  ~Listener() { Close(); }
  // Can be called twice: the socket is reset to INVALID_SOCKET, so the destructor does not close a
  // number that may since have been given to another socket.
  void Close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  SOCKET Accept() { return accept(socket_, nullptr, nullptr); }
  // Stays usable after Close, when it names a port that no longer has this listener.
  const sockaddr_in& Address() const { return address_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  sockaddr_in address_{};
};

SOCKET NewSocket() { return WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT); }

void SetNonBlocking(SOCKET s) {
  u_long on = 1;
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
}

// select on one socket: which of the three sets it ends in ("rwe" letters), or the result when none.
std::string WaitOn(SOCKET s, bool read, bool write, bool except, long seconds) {
  fd_set r, w, e;
  FD_ZERO(&r);
  FD_ZERO(&w);
  FD_ZERO(&e);
  if (read) FD_SET(s, &r);
  if (write) FD_SET(s, &w);
  if (except) FD_SET(s, &e);
  timeval timeout{seconds, 0};
  // Winsock ignores the first argument, so 0 is enough for any socket number.
  const int rc = select(0, &r, &w, &e, &timeout);
  // A timeout gives "0" and an error gives "-1".
  if (rc <= 0) return std::to_string(rc);
  return std::string(FD_ISSET(s, &r) ? "r" : "") + (FD_ISSET(s, &w) ? "w" : "") + (FD_ISSET(s, &e) ? "e" : "");
}

// Lets the process open descriptors numbered up to need when the hard limit allows it.
bool AllowDescriptors(rlim_t need) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= need) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < need) return false;
  // Only the soft limit is raised, and it stays raised for the rest of the process. The limit is
  // one more than the highest number allowed, so 1600 permits descriptors up to 1599.
  limit.rlim_cur = need;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Asks the host directly, past the layer under test, to see what was really set. The answer stays
// -1 if the host call fails.
int HostIntOption(SOCKET s, int level, int name) {
  int value = -1;
  socklen_t length = sizeof(value);
  ::getsockopt(static_cast<int>(s), level, name, &value, &length);
  return value;
}

}  // namespace

TEST(Winsock, StartupReportsVersionTwoTwoAndCleanupBalances) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
  // A request above 2.2 is accepted and lowered to 2.2, while 0.9 below is refused. Startup
  // returns its error directly.
  ASSERT_EQ(WSAStartup(MAKEWORD(3, 1), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);
  // Two startups succeeded and the two refused ones do not count, so the third cleanup has nothing
  // left to balance.
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  WSASetLastError(WSAETIMEDOUT);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
}

TEST(Winsock, SocketSetHoldsAnyDescriptorNumberOnce) {
  fd_set set;
  FD_ZERO(&set);
  // The set is a list of sockets with a count, not a bit mask, so the size of the number does not
  // matter.
  const SOCKET high = 70000;
  FD_SET(high, &set);
  FD_SET(high, &set);
  FD_SET(3, &set);
  EXPECT_EQ(set.fd_count, 2u);
  EXPECT_TRUE(FD_ISSET(high, &set));
  EXPECT_FALSE(FD_ISSET(4, &set));
  FD_CLR(high, &set);
  EXPECT_FALSE(FD_ISSET(high, &set));
  EXPECT_TRUE(FD_ISSET(3, &set));
  // Socket 3 is already in the set, so FD_SETSIZE - 1 more fit and the rest of the loop's
  // additions are dropped without harm.
  for (SOCKET s = 100; s < 100 + 2 * FD_SETSIZE; ++s) FD_SET(s, &set);
  EXPECT_EQ(set.fd_count, static_cast<u_int>(FD_SETSIZE));
}

TEST(Winsock, LoopbackExchangeWithNonBlockingConnectAboveTheHostSetLimit) {
  ASSERT_TRUE(AllowDescriptors(1600)) << "the descriptor limit cannot be raised to 1600";
  Listener listener;
  SOCKET client = NewSocket();
  ASSERT_NE(client, INVALID_SOCKET);
  // A descriptor number the host's bit-mask set cannot hold.
  const int high = ::dup2(static_cast<int>(client), 1500);
  ASSERT_EQ(high, 1500);
  // The duplicate keeps the socket open, so closing the first number leaves only the high one in
  // use.
  closesocket(client);
  client = static_cast<SOCKET>(high);
  SetNonBlocking(client);
  const int rc = connect(client, reinterpret_cast<const sockaddr*>(&listener.Address()), sizeof(sockaddr_in));
  // A loopback connect may finish at once, so the error is checked only when the call did not
  // succeed.
  if (rc == SOCKET_ERROR) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  }
  EXPECT_EQ(WaitOn(client, false, true, true, 5), "w");
  SOCKET server = listener.Accept();
  ASSERT_NE(server, INVALID_SOCKET);

  char buffer[16] = {};
  // The server has sent nothing yet, so a non-blocking read must fail at once.
  EXPECT_EQ(recv(client, buffer, sizeof(buffer), 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(send(server, "hello", 5, 0), 5);
  EXPECT_EQ(WaitOn(client, true, false, false, 5), "r");
  u_long ready = 0;
  EXPECT_EQ(ioctlsocket(client, FIONREAD, &ready), 0);
  EXPECT_EQ(ready, 5u);
  // MSG_PEEK leaves the bytes queued, which is why the next call receives the same 5 again.
  EXPECT_EQ(recv(client, buffer, sizeof(buffer), MSG_PEEK), 5);
  EXPECT_EQ(recv(client, buffer, sizeof(buffer), 0), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");

  // An int descriptor keeps the host's calls.
  EXPECT_EQ(::send(static_cast<int>(client), "x", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(recv(server, buffer, 1, 0), 1);

  // Closing only the sending side makes the client readable with nothing to read, so its recv
  // returns 0 for the end of the stream.
  EXPECT_EQ(shutdown(server, SD_SEND), 0);
  EXPECT_EQ(WaitOn(client, true, false, false, 5), "r");
  EXPECT_EQ(recv(client, buffer, sizeof(buffer), 0), 0);
  EXPECT_EQ(closesocket(server), 0);
  EXPECT_EQ(closesocket(client), 0);
}

TEST(Winsock, RefusedConnectShowsAsExceptionAndWouldBlock) {
  Listener listener;
  // Copied before the listener closes, so that the connects below reach a port where nobody is
  // listening.
  const sockaddr_in address = listener.Address();
  listener.Close();

  SOCKET blocking = NewSocket();
  EXPECT_EQ(connect(blocking, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(blocking);

  SOCKET s = NewSocket();
  SetNonBlocking(s);
  const int rc = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  if (rc == SOCKET_ERROR) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // Windows reports a failed connect in the exception set alone, while a Linux select would mark
    // the socket readable and writable.
    EXPECT_EQ(WaitOn(s, true, true, true, 5), "e");
  }
  int error = 0;
  int length = sizeof(error);
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length), 0);
  EXPECT_EQ(error, rc == SOCKET_ERROR ? WSAECONNREFUSED : 0);
  closesocket(s);
}

TEST(Winsock, SendToAResetPeerFailsWithoutSignal) {
  Listener listener;
  SOCKET client = NewSocket();
  ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&listener.Address()), sizeof(sockaddr_in)), 0);
  SOCKET server = listener.Accept();
  // Lingering for zero seconds makes closesocket send a reset instead of an orderly close.
  linger reset{1, 0};
  ASSERT_EQ(setsockopt(server, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof(reset)), 0);
  closesocket(server);
  // Reset connections are readable; the send that meets the reset reports it (no SIGPIPE).
  EXPECT_EQ(WaitOn(client, true, false, false, 5), "r");
  int rc = 0;
  // Allows a few sends before the failure shows, and stops at the first one so that the error read
  // below belongs to it.
  for (int i = 0; i < 10 && rc != SOCKET_ERROR; ++i) rc = send(client, "data", 4, 0);
  EXPECT_EQ(rc, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  closesocket(client);
}

TEST(Winsock, OptionsTakeWindowsForms) {
  Listener listener;
  SOCKET s = NewSocket();
  ASSERT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&listener.Address()), sizeof(sockaddr_in)), 0);
  SOCKET server = listener.Accept();

  // Windows takes this timeout as a DWORD in milliseconds, where the host takes a timeval.
  const DWORD ms = 20;
  ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms)), 0);
  DWORD read = 0;
  int length = sizeof(read);
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&read), &length), 0);
  EXPECT_EQ(read, 20u);
  EXPECT_EQ(length, static_cast<int>(sizeof(DWORD)));
  char byte = 0;
  EXPECT_EQ(recv(s, &byte, 1, 0), SOCKET_ERROR);
  // A timed-out recv must give WSAETIMEDOUT; the host reports the same event as would-block.
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);

  const BOOL on = TRUE;
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof(on)), 0);
  EXPECT_EQ(HostIntOption(s, SOL_SOCKET, SO_KEEPALIVE), 1);
  // A one-byte flag must work as well as the four-byte BOOL above.
  const char one = 1;
  EXPECT_EQ(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)), 0);
  EXPECT_EQ(HostIntOption(s, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, nullptr, 4), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

  // Keepalive is on, with times in milliseconds. The host counts whole seconds, so 30000 becomes
  // 30 and 2500 is rounded up to 3.
  tcp_keepalive values{1, 30000, 2500};
  // Starts at a value other than 0 to show that the call really writes it.
  DWORD returned = 99;
  ASSERT_EQ(WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof(values), nullptr, 0, &returned, nullptr, nullptr), 0);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(HostIntOption(s, IPPROTO_TCP, TCP_KEEPIDLE), 30);
  EXPECT_EQ(HostIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL), 3);
  EXPECT_EQ(HostIntOption(s, IPPROTO_TCP, TCP_KEEPCNT), 10);
  values.onoff = 0;
  ASSERT_EQ(WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof(values), nullptr, 0, &returned, nullptr, nullptr), 0);
  EXPECT_EQ(HostIntOption(s, SOL_SOCKET, SO_KEEPALIVE), 0);

  // One row passes a buffer one byte too short, the other a control code that is not known.
  struct Bad {
    DWORD code;
    DWORD size;
    int error;
  } const bad[] = {{SIO_KEEPALIVE_VALS, sizeof(values) - 1, WSAEFAULT}, {0x12345678u, sizeof(values), WSAEINVAL}};
  for (const Bad& row : bad) {
    EXPECT_EQ(WSAIoctl(s, row.code, &values, row.size, nullptr, 0, &returned, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), row.error);
  }
  u_long arg = 0;
  EXPECT_EQ(ioctlsocket(s, 0x7777, &arg), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  closesocket(server);
  closesocket(s);
}

// Nothing is sent to the socket, so select has to run out its 30 seconds, which pass on the
// virtual clock and not in real time.
TEST(Winsock, SelectTimesOutOnTheVirtualClockAndRefusesBadSets) {
  platform::ScopedVirtualClock clock;
  Listener listener;
  SOCKET s = NewSocket();
  ASSERT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&listener.Address()), sizeof(sockaddr_in)), 0);
  SOCKET server = listener.Accept();

  const ULONGLONG before = GetTickCount64();
  const auto realStart = std::chrono::steady_clock::now();
  fd_set r;
  FD_ZERO(&r);
  FD_SET(s, &r);
  timeval timeout{30, 0};
  EXPECT_EQ(select(0, &r, nullptr, nullptr, &timeout), 0);
  // On a timeout the set is emptied, so it must be filled again before another select.
  EXPECT_EQ(r.fd_count, 0u);
  EXPECT_GE(GetTickCount64() - before, 30000u);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(20));  // under the 30 virtual seconds

  fd_set empty;
  FD_ZERO(&empty);
  // With no socket in any set, Winsock reports an error instead of sleeping for the timeout.
  EXPECT_EQ(select(0, &empty, nullptr, nullptr, &timeout), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

  closesocket(server);
  closesocket(s);
  FD_ZERO(&r);
  // s now holds a closed number. Nothing may open a descriptor between the close and this select,
  // or the number could be valid again.
  FD_SET(s, &r);
  EXPECT_EQ(select(0, &r, nullptr, nullptr, &timeout), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  FD_ZERO(&r);
  FD_SET(INVALID_SOCKET, &r);
  EXPECT_EQ(select(0, &r, nullptr, nullptr, &timeout), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}
