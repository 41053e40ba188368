/*
 * Carries Winsock-style socket calls over to the host's POSIX sockets. A typical call narrows the
 * SOCKET to a descriptor, runs the host function and, on failure, turns errno into a Windows code
 * stored as the last error before returning SOCKET_ERROR or INVALID_SOCKET. Descriptors with a
 * non-blocking connect under way are kept in one locked set: Connect adds them, select uses the
 * mark to report the outcome and then drops it, and creating, accepting or closing a socket clears
 * it. A separate atomic counter balances WSAStartup against WSACleanup.
 */
#include "platform/winsock.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/lasterror.h"

namespace {

struct ErrnoRow {
  int errnoValue;
  int wsaCode;
};

// Several host errors may share one Windows code, as EPIPE and ECONNRESET do, so the table cannot
// be read backwards. EWOULDBLOCK needs no row because it has the same value as EAGAIN on Linux.
const ErrnoRow kErrnoRows[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {ENOTSOCK, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

int WsaFromErrno(int error) {
  // Zero must stay zero because GetSockOpt also sends SO_ERROR values through here, where zero
  // means that no error is pending.
  if (error == 0) return 0;
  for (const ErrnoRow& row : kErrnoRows) {
    if (row.errnoValue == error) return row.wsaCode;
  }
  return WSASYSCALLFAILURE;
}

// Records the failure of the host call just made and returns SOCKET_ERROR.
int Fail(int error) {
  SetLastError(static_cast<DWORD>(WsaFromErrno(error)));
  return SOCKET_ERROR;
}

int FailWith(int wsaCode) {
  SetLastError(static_cast<DWORD>(wsaCode));
  return SOCKET_ERROR;
}

// Values above INT_MAX, INVALID_SOCKET among them, become -1 instead of being cut down to some
// other open descriptor. The host then rejects -1 with EBADF, which the table turns into
// WSAENOTSOCK.
int Fd(SOCKET s) { return s > static_cast<SOCKET>(INT_MAX) ? -1 : static_cast<int>(s); }

std::atomic<int> g_startups{0};

// Sockets with a connect in progress: select reports their outcome the Windows way.
struct Connecting {
  // Guards fds, and is also held by the forking thread while fork runs.
  std::mutex lock;
  std::set<int> fds;
};

Connecting& PendingConnects() {
  // Allocated once and never freed, so threads still running while static objects are destroyed at
  // exit can go on using it.
  static Connecting* pending = new Connecting();
  return *pending;
}

// The forking thread holds the pending connects' lock across a fork, so that a child's copy is whole.
void BeforeFork() { PendingConnects().lock.lock(); }
// Serves as both the parent and the child handler. Each process has its own copy of the locked
// mutex after the fork, so each has to unlock it once.
void AfterFork() { PendingConnects().lock.unlock(); }

// The initializer is what registers the fork handlers, during static initialization. The stored
// result is not read afterwards.
[[maybe_unused]] const bool g_forkHandlers = pthread_atfork(BeforeFork, AfterFork, AfterFork) == 0;

void SetConnecting(int fd, bool on) {
  Connecting& pending = PendingConnects();
  std::lock_guard<std::mutex> guard(pending.lock);
  if (on)
    pending.fds.insert(fd);
  else
    pending.fds.erase(fd);
}

bool IsConnecting(int fd) {
  Connecting& pending = PendingConnects();
  std::lock_guard<std::mutex> guard(pending.lock);
  return pending.fds.count(fd) != 0;
}

// Tells a time-out from a plain would-block. With O_NONBLOCK clear, EAGAIN from send or recv means
// that a time-out set on the socket ran out. A failing fcntl counts as not blocking.
bool IsBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && !(flags & O_NONBLOCK);
}

bool IsTimeOption(int level, int optname) {
  return level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO);
}

bool IsOnOffOption(int level, int optname) {
  return (level == SOL_SOCKET && (optname == SO_KEEPALIVE || optname == SO_REUSEADDR || optname == SO_BROADCAST ||
                                  optname == SO_OOBINLINE || optname == SO_DONTROUTE)) ||
         (level == IPPROTO_TCP && optname == TCP_NODELAY);
}

// Where a polled socket shows in the three sets.
struct Outcome {
  bool readable = false;
  bool writable = false;
  bool exceptional = false;
};

Outcome OutcomeOf(int fd, short revents) {
  Outcome outcome;
  // The connecting mark is used up here: once poll shows a result, later calls treat the
  // descriptor as an ordinary socket. This function must therefore run just once per socket in a
  // polling round.
  if (IsConnecting(fd)) {
    if (revents & POLLERR) {
      // The connect failed: only the exception set shows it.
      outcome.exceptional = true;
      SetConnecting(fd, false);
      return outcome;
    }
    if (revents & (POLLOUT | POLLIN | POLLHUP)) SetConnecting(fd, false);
  }
  // Hang-ups and errors count as readable, so that a caller waiting to read wakes up and gets the
  // end of stream or the error from its next Recv.
  outcome.readable = (revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) != 0;
  outcome.writable = (revents & POLLOUT) != 0;
  outcome.exceptional = (revents & POLLPRI) != 0;
  return outcome;
}

// Milliseconds of a select time-out, rounded up; -1 waits without limit.
long long TimeoutMs(const timeval* timeout) {
  if (!timeout) return -1;
  if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return 0;
  // Rounding up keeps a short wait from becoming a plain poll: 0 s and 1 us gives (1 + 999) / 1000
  // = 1 ms, and 1 s and 500 us gives 1000 + 1 = 1001 ms.
  return static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
}

}  // namespace

int __WSAFDIsSet(SOCKET fd, fd_set* set) {
  if (!set) return 0;
  // A Windows fd_set is a counted array of sockets and not a bit mask. The second bound keeps the
  // scan inside the array even if fd_count is too large.
  for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
    if (set->fd_array[i] == fd) return 1;
  }
  return 0;
}

namespace platform {
namespace winsock {

void FdClear(SOCKET fd, fd_set* set) {
  // Closes the gap in place and keeps the order: removing 5 from {3, 5, 7} copies 3 to slot 0 and
  // 7 to slot 1 and leaves a count of 2. The set must not be null.
  u_int kept = 0;
  for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
    if (set->fd_array[i] != fd) set->fd_array[kept++] = set->fd_array[i];
  }
  set->fd_count = kept;
}

void FdAdd(SOCKET fd, fd_set* set) {
  // A duplicate or a full set is ignored without an error, so a caller that needs to know has to
  // test membership afterwards.
  if (__WSAFDIsSet(fd, set) || set->fd_count >= FD_SETSIZE) return;
  set->fd_array[set->fd_count++] = fd;
}

int Connect(SOCKET s, const sockaddr* name, int namelen) {
  const int fd = Fd(s);
  if (!name || namelen <= 0) return FailWith(WSAEFAULT);
  if (::connect(fd, name, static_cast<socklen_t>(namelen)) == 0) {
    SetConnecting(fd, false);
    return 0;
  }
  // errno is copied at once, because the calls that follow may overwrite it.
  const int error = errno;
  if (error == EINPROGRESS) {
    // A non-blocking connect is under way: Windows reports it as would-block.
    SetConnecting(fd, true);
    return FailWith(WSAEWOULDBLOCK);
  }
  return Fail(error);
}

int Bind(SOCKET s, const sockaddr* name, int namelen) {
  if (!name || namelen <= 0) return FailWith(WSAEFAULT);
  return ::bind(Fd(s), name, static_cast<socklen_t>(namelen)) == 0 ? 0 : Fail(errno);
}

int Listen(SOCKET s, int backlog) { return ::listen(Fd(s), backlog) == 0 ? 0 : Fail(errno); }

SOCKET Accept(SOCKET s, sockaddr* addr, int* addrlen) {
  // The capacity goes in and the address length comes back through the same variable. A missing or
  // non-positive addrlen counts as zero capacity, so no address bytes are written.
  socklen_t length = addrlen && *addrlen > 0 ? static_cast<socklen_t>(*addrlen) : 0;
  int fd;
  do {
    fd = ::accept4(Fd(s), addr, addr ? &length : nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Fail(errno);
    return INVALID_SOCKET;
  }
  // The kernel reuses descriptor numbers, so a mark left under this number by an earlier socket
  // must not pass to the new one.
  SetConnecting(fd, false);
  if (addr && addrlen) *addrlen = static_cast<int>(length);
  return static_cast<SOCKET>(fd);
}

int Send(SOCKET s, const char* buf, int len, int flags) {
  if (len < 0 || (len > 0 && !buf)) return FailWith(WSAEFAULT);
  const int fd = Fd(s);
  ssize_t n;
  do {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, reported as WSAECONNRESET,
    // instead of raising SIGPIPE, whose default action ends the process.
    n = ::send(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<int>(n);
  const int error = errno;
  // A send time-out (SO_SNDTIMEO) on a blocking socket is a time-out on Windows.
  if ((error == EAGAIN || error == EWOULDBLOCK) && IsBlocking(fd)) return FailWith(WSAETIMEDOUT);
  return Fail(error);
}

int Recv(SOCKET s, char* buf, int len, int flags) {
  if (len < 0 || (len > 0 && !buf)) return FailWith(WSAEFAULT);
  const int fd = Fd(s);
  ssize_t n;
  do {
    n = ::recv(fd, buf, static_cast<size_t>(len), flags);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<int>(n);
  const int error = errno;
  // The same rule as in Send, here for SO_RCVTIMEO. On a non-blocking socket the error stays
  // WSAEWOULDBLOCK.
  if ((error == EAGAIN || error == EWOULDBLOCK) && IsBlocking(fd)) return FailWith(WSAETIMEDOUT);
  return Fail(error);
}

int Shutdown(SOCKET s, int how) {
  const int host = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : how == SD_BOTH ? SHUT_RDWR : -1;
  if (host < 0) return FailWith(WSAEINVAL);
  return ::shutdown(Fd(s), host) == 0 ? 0 : Fail(errno);
}

int SetSockOpt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  if (!optval || optlen <= 0) return FailWith(WSAEFAULT);
  const int fd = Fd(s);
  // Windows passes these time-outs as a DWORD of milliseconds while the host wants a timeval. 1500
  // becomes tv_sec 1 and tv_usec 500000; zero stays zero, which means no time-out on both sides.
  if (IsTimeOption(level, optname)) {
    if (optlen < static_cast<int>(sizeof(DWORD))) return FailWith(WSAEFAULT);
    DWORD ms = 0;
    // Copied with memcpy because optval is a char pointer and need not be aligned for a DWORD.
    memcpy(&ms, optval, sizeof(ms));
    timeval value{};
    value.tv_sec = static_cast<time_t>(ms / 1000);
    value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return ::setsockopt(fd, level, optname, &value, sizeof(value)) == 0 ? 0 : Fail(errno);
  }
  if (IsOnOffOption(level, optname) && optlen < static_cast<int>(sizeof(int))) {
    // A one-byte BOOL is accepted as on Windows.
    const int value = optval[0] != 0;
    return ::setsockopt(fd, level, optname, &value, sizeof(value)) == 0 ? 0 : Fail(errno);
  }
  return ::setsockopt(fd, level, optname, optval, static_cast<socklen_t>(optlen)) == 0 ? 0 : Fail(errno);
}

int GetSockOpt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  if (!optval || !optlen || *optlen <= 0) return FailWith(WSAEFAULT);
  const int fd = Fd(s);
  if (IsTimeOption(level, optname)) {
    if (*optlen < static_cast<int>(sizeof(DWORD))) return FailWith(WSAEFAULT);
    timeval value{};
    socklen_t length = sizeof(value);
    if (::getsockopt(fd, level, optname, &value, &length) != 0) return Fail(errno);
    // The reverse of the conversion in SetSockOpt: 2 s and 250000 us gives 2250. A remainder below
    // one millisecond is dropped.
    const DWORD ms = static_cast<DWORD>(value.tv_sec * 1000 + value.tv_usec / 1000);
    memcpy(optval, &ms, sizeof(ms));
    *optlen = sizeof(ms);
    return 0;
  }
  socklen_t length = static_cast<socklen_t>(*optlen);
  if (::getsockopt(fd, level, optname, optval, &length) != 0) return Fail(errno);
  *optlen = static_cast<int>(length);
  // The value of SO_ERROR is itself an errno, so it needs translating just as a failed call does.
  // The length test makes sure that a whole int was written before it is rewritten.
  if (level == SOL_SOCKET && optname == SO_ERROR && length >= sizeof(int)) {
    int error = 0;
    memcpy(&error, optval, sizeof(error));
    error = WsaFromErrno(error);
    memcpy(optval, &error, sizeof(error));
  }
  return 0;
}

int GetPeerName(SOCKET s, sockaddr* name, int* namelen) {
  if (!name || !namelen || *namelen <= 0) return FailWith(WSAEFAULT);
  socklen_t length = static_cast<socklen_t>(*namelen);
  if (::getpeername(Fd(s), name, &length) != 0) return Fail(errno);
  *namelen = static_cast<int>(length);
  return 0;
}

int GetSockName(SOCKET s, sockaddr* name, int* namelen) {
  if (!name || !namelen || *namelen <= 0) return FailWith(WSAEFAULT);
  socklen_t length = static_cast<socklen_t>(*namelen);
  if (::getsockname(Fd(s), name, &length) != 0) return Fail(errno);
  *namelen = static_cast<int>(length);
  return 0;
}

}  // namespace winsock
}  // namespace platform

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  if (LOBYTE(wVersionRequested) < 1) return WSAVERNOTSUPPORTED;
  if (!lpWSAData) return WSAEFAULT;
  memset(lpWSAData, 0, sizeof(*lpWSAData));
  // A request above 2.2 is answered with 2.2, and a lower one is echoed: 2.3 and 3.0 both get 2.2,
  // while 1.1 gets 1.1. A major version of zero was refused earlier through the return value,
  // without touching the last error.
  const bool above = LOBYTE(wVersionRequested) > 2 || (LOBYTE(wVersionRequested) == 2 && HIBYTE(wVersionRequested) > 2);
  lpWSAData->wVersion = above ? MAKEWORD(2, 2) : wVersionRequested;
  lpWSAData->wHighVersion = MAKEWORD(2, 2);
  strncpy(lpWSAData->szDescription, "WinSock 2.0", WSADESCRIPTION_LEN);
  strncpy(lpWSAData->szSystemStatus, "Running", WSASYS_STATUS_LEN);
  int count = g_startups.load();
  // A failed exchange reloads count, so the loop retries with the current value. The counter stops
  // at INT_MAX instead of overflowing.
  while (count < INT_MAX && !g_startups.compare_exchange_weak(count, count + 1)) {
  }
  return 0;
}

int WSACleanup() {
  int count = g_startups.load();
  // The count never drops below zero: a cleanup without a matching startup fails with
  // WSANOTINITIALISED.
  while (count > 0) {
    if (g_startups.compare_exchange_weak(count, count - 1)) return 0;
  }
  return FailWith(WSANOTINITIALISED);
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }

void WSASetLastError(int iError) { SetLastError(static_cast<DWORD>(iError)); }

SOCKET WSASocketA(int af, int type, int protocol, LPWSAPROTOCOL_INFOA lpProtocolInfo, GROUP g, DWORD dwFlags) {
  (void)g;
  if (lpProtocolInfo) {
    FailWith(WSAEINVAL);
    return INVALID_SOCKET;
  }
  // Without the flag the descriptor stays open across exec, which matches a Windows socket being
  // inheritable by default.
  const int extra = (dwFlags & WSA_FLAG_NO_HANDLE_INHERIT) ? SOCK_CLOEXEC : 0;
  const int fd = ::socket(af, type | extra, protocol);
  if (fd < 0) {
    Fail(errno);
    return INVALID_SOCKET;
  }
  SetConnecting(fd, false);
  return static_cast<SOCKET>(fd);
}

int closesocket(SOCKET s) {
  const int fd = Fd(s);
  if (fd < 0) return FailWith(WSAENOTSOCK);
  // The mark is cleared before close. Afterwards another thread could be given the same number and
  // start a connect, and its new mark would be erased.
  SetConnecting(fd, false);
  // The descriptor is released even when close reports an error.
  if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
  return 0;
}

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
  if (!argp) return FailWith(WSAEFAULT);
  const int fd = Fd(s);
  if (cmd == static_cast<long>(FIONBIO)) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return Fail(errno);
    // Changes just the O_NONBLOCK bit and keeps the other status flags. IsBlocking later reads
    // this same bit.
    const int wanted = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, wanted) == 0 ? 0 : Fail(errno);
  }
  if (cmd == static_cast<long>(FIONREAD)) {
    // The host writes an int here, so the count is read into one and then widened for the caller.
    int ready = 0;
    if (::ioctl(fd, FIONREAD, &ready) != 0) return Fail(errno);
    *argp = static_cast<u_long>(ready < 0 ? 0 : ready);
    return 0;
  }
  return FailWith(WSAEINVAL);
}

int WSAIoctl(SOCKET s, DWORD dwIoControlCode, LPVOID lpvInBuffer, DWORD cbInBuffer, LPVOID lpvOutBuffer,
             DWORD cbOutBuffer, LPDWORD lpcbBytesReturned, LPWSAOVERLAPPED lpOverlapped,
             LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
  (void)lpvOutBuffer;
  (void)cbOutBuffer;
  // Requests are handled synchronously, so an overlapped structure or completion routine is
  // refused instead of being left without a completion.
  if (lpOverlapped || lpCompletionRoutine) return FailWith(WSAEINVAL);
  if (dwIoControlCode != SIO_KEEPALIVE_VALS) return FailWith(WSAEINVAL);
  if (!lpvInBuffer || cbInBuffer < sizeof(tcp_keepalive)) return FailWith(WSAEFAULT);
  tcp_keepalive values{};
  memcpy(&values, lpvInBuffer, sizeof(values));
  const int fd = Fd(s);
  const int on = values.onoff != 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0) return Fail(errno);
  if (on) {
    // The host counts in whole seconds (at least one); Windows sends ten probes.
    const auto seconds = [](ULONG ms) {
      // Rounds up and then clamps: 1500 ms gives 2, 0 gives 1, and 40000000 ms gives 40000, which
      // is cut to 32767.
      const ULONG rounded = ms / 1000 + (ms % 1000 != 0);
      return static_cast<int>(rounded < 1 ? 1 : rounded > 32767 ? 32767 : rounded);
    };
    const int idle = seconds(values.keepalivetime);
    const int interval = seconds(values.keepaliveinterval);
    const int count = 10;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) != 0)
      return Fail(errno);
  }
  if (lpcbBytesReturned) *lpcbBytesReturned = 0;
  return 0;
}

int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
  (void)nfds;
  struct Entry {
    SOCKET socket;
    short events;
  };
  std::vector<Entry> entries;
  // Merges the sets so that each socket is polled through one entry. A socket in both readfds and
  // writefds gets POLLIN, POLLRDHUP and POLLOUT together, and OutcomeOf sees its connecting mark
  // once.
  const auto gather = [&entries](fd_set* set, short events) {
    if (!set) return;
    for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
      bool found = false;
      for (Entry& entry : entries) {
        if (entry.socket == set->fd_array[i]) {
          entry.events = static_cast<short>(entry.events | events);
          found = true;
        }
      }
      if (!found) entries.push_back({set->fd_array[i], events});
    }
  };
  gather(readfds, POLLIN | POLLRDHUP);
  gather(writefds, POLLOUT);
  gather(exceptfds, POLLPRI);
  if (entries.empty()) return FailWith(WSAEINVAL);
  for (const Entry& entry : entries) {
    // poll skips negative descriptors without a word, so a bad socket has to be caught here or it
    // would never be reported.
    if (Fd(entry.socket) < 0) return FailWith(WSAENOTSOCK);
  }

  const long long wantedMs = TimeoutMs(timeout);
  const uint32_t wanted = wantedMs < 0 ? 0 : static_cast<uint32_t>(wantedMs > UINT32_MAX ? UINT32_MAX : wantedMs);
  // The deadline is fixed once, so rounds repeated after a signal or a muted socket use up the
  // remaining time instead of starting the wait again.
  const auto realDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(wantedMs < 0 ? 0 : platform::RealWaitMs(wanted));
  std::vector<pollfd> polled(entries.size());
  std::vector<bool> muted(entries.size(), false);
  for (;;) {
    for (size_t i = 0; i < entries.size(); ++i) {
      polled[i].fd = muted[i] ? -1 : Fd(entries[i].socket);
      polled[i].events = entries[i].events;
      polled[i].revents = 0;
    }
    int waitMs = -1;
    if (wantedMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(realDeadline - std::chrono::steady_clock::now());
      waitMs = left.count() <= 0 ? 0 : static_cast<int>(left.count() > INT_MAX ? INT_MAX : left.count());
    }
    const int rc = ::poll(polled.data(), static_cast<nfds_t>(polled.size()), waitMs);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (rc == 0) {
      if (wantedMs >= 0) {
        platform::WaitTimedOut(wanted);
        if (readfds) readfds->fd_count = 0;
        if (writefds) writefds->fd_count = 0;
        if (exceptfds) exceptfds->fd_count = 0;
        return 0;
      }
      continue;
    }
    for (const pollfd& entry : polled) {
      // One closed descriptor fails the whole call, and this happens before the caller's sets are
      // changed.
      if (entry.revents & POLLNVAL) return FailWith(WSAENOTSOCK);
    }
    // Results are collected in fresh sets because the caller's sets are still needed to check what
    // was asked. The count is per set, so a socket both readable and writable adds two.
    fd_set readable{}, writable{}, exceptional{};
    int count = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (muted[i] || polled[i].revents == 0) continue;
      const Outcome outcome = OutcomeOf(polled[i].fd, polled[i].revents);
      const SOCKET s = entries[i].socket;
      const int before = count;
      const auto show = [&count, s](bool state, fd_set* asked, fd_set* result) {
        if (state && __WSAFDIsSet(s, asked)) {
          FD_SET(s, result);
          ++count;
        }
      };
      show(outcome.readable, readfds, &readable);
      show(outcome.writable, writefds, &writable);
      show(outcome.exceptional, exceptfds, &exceptional);
      // A state the caller did not ask about keeps being reported by poll: stop polling that socket.
      if (count == before) muted[i] = true;
    }
    if (count > 0) {
      if (readfds) *readfds = readable;
      if (writefds) *writefds = writable;
      if (exceptfds) *exceptfds = exceptional;
      return count;
    }
  }
}
