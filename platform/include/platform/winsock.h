// Windows Sockets 2 over the host's sockets. SOCKET is an integer as wide as UINT_PTR, failures are
// SOCKET_ERROR / INVALID_SOCKET with a WSAE* code in WSAGetLastError, sends never raise SIGPIPE,
// time-out options take a DWORD of milliseconds, and fd_set is a count and an array of sockets, so
// FD_SET and FD_ISSET work for any descriptor number.
//
// Calls whose Windows form matches the host's are the host's own: socket, htons/ntohs, inet_addr,
// inet_ntop/inet_pton, getaddrinfo/freeaddrinfo (thread-safe, unlike gethostbyname). The calls given
// here whose names the host also uses (send, recv, connect, setsockopt...) take a SOCKET first; with an
// int descriptor the host's call is made as before.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <type_traits>

#include "platform/types.h"

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET (~static_cast<SOCKET>(0))
#define SOCKET_ERROR (-1)

typedef struct timeval TIMEVAL;
typedef struct sockaddr SOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN;
typedef struct hostent HOSTENT;
typedef struct addrinfo ADDRINFOA;
typedef unsigned int GROUP;

#ifndef MAKEWORD
#define MAKEWORD(low, high) static_cast<WORD>((static_cast<BYTE>(low)) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8))
#endif
#ifndef LOBYTE
#define LOBYTE(w) static_cast<BYTE>(static_cast<WORD>(w) & 0xff)
#define HIBYTE(w) static_cast<BYTE>((static_cast<WORD>(w) >> 8) & 0xff)
#endif

// Error codes.
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETOOMANYREFS 10059
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSASYSCALLFAILURE 10107
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

// shutdown
#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

// WSASocketA flags
#define WSA_FLAG_OVERLAPPED 0x01
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80

// WSAIoctl: TCP keep-alive of one socket (times in milliseconds).
#define SIO_KEEPALIVE_VALS 0x98000004u
struct tcp_keepalive {
  ULONG onoff;
  ULONG keepalivetime;
  ULONG keepaliveinterval;
};

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

typedef struct _WSAPROTOCOL_INFOA WSAPROTOCOL_INFOA, *LPWSAPROTOCOL_INFOA;
typedef struct _WSAOVERLAPPED WSAOVERLAPPED, *LPWSAOVERLAPPED;
typedef void (*LPWSAOVERLAPPED_COMPLETION_ROUTINE)(DWORD dwError, DWORD cbTransferred, LPWSAOVERLAPPED lpOverlapped,
                                                   DWORD dwFlags);

// The socket set: a count and an array, as select reads and fills it. The host's bit-mask set keeps
// its own name underneath.
#undef FD_SETSIZE
#define FD_SETSIZE 64
typedef struct WinsockFdSet {
  u_int fd_count;
  SOCKET fd_array[FD_SETSIZE];
} WinsockFdSet;
#define fd_set WinsockFdSet

int __WSAFDIsSet(SOCKET fd, fd_set* set);

namespace platform {
namespace winsock {
void FdClear(SOCKET fd, fd_set* set);
void FdAdd(SOCKET fd, fd_set* set);
}  // namespace winsock
}  // namespace platform

#undef FD_CLR
#undef FD_SET
#undef FD_ZERO
#undef FD_ISSET
#define FD_CLR(fd, set) ::platform::winsock::FdClear(static_cast<SOCKET>(fd), (set))
#define FD_SET(fd, set) ::platform::winsock::FdAdd(static_cast<SOCKET>(fd), (set))
#define FD_ZERO(set) ((set)->fd_count = 0)
#define FD_ISSET(fd, set) __WSAFDIsSet(static_cast<SOCKET>(fd), (set))

// Start-up, errors, sockets and control.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int iError);
SOCKET WSASocketA(int af, int type, int protocol, LPWSAPROTOCOL_INFOA lpProtocolInfo, GROUP g, DWORD dwFlags);
int closesocket(SOCKET s);
// FIONBIO (non-zero: non-blocking) and FIONREAD (bytes ready to read).
int ioctlsocket(SOCKET s, long cmd, u_long* argp);
// SIO_KEEPALIVE_VALS with a tcp_keepalive: the idle time and interval, ten probes as on Windows.
int WSAIoctl(SOCKET s, DWORD dwIoControlCode, LPVOID lpvInBuffer, DWORD cbInBuffer, LPVOID lpvOutBuffer,
             DWORD cbOutBuffer, LPDWORD lpcbBytesReturned, LPWSAOVERLAPPED lpOverlapped,
             LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);
// nfds is ignored. A pending connect shows in writefds when it succeeds and in exceptfds when it
// fails; a closed or reset connection is readable. Waits go through the platform clock.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);

namespace platform {
namespace winsock {

int Connect(SOCKET s, const sockaddr* name, int namelen);
int Bind(SOCKET s, const sockaddr* name, int namelen);
int Listen(SOCKET s, int backlog);
SOCKET Accept(SOCKET s, sockaddr* addr, int* addrlen);
int Send(SOCKET s, const char* buf, int len, int flags);
int Recv(SOCKET s, char* buf, int len, int flags);
int Shutdown(SOCKET s, int how);
int SetSockOpt(SOCKET s, int level, int optname, const char* optval, int optlen);
int GetSockOpt(SOCKET s, int level, int optname, char* optval, int* optlen);
int GetPeerName(SOCKET s, sockaddr* name, int* namelen);
int GetSockName(SOCKET s, sockaddr* name, int* namelen);

// Only a SOCKET selects the calls below; an int descriptor keeps the host's call.
template <class S>
using IfSocket = typename std::enable_if<std::is_same<S, SOCKET>::value, int>::type;
template <class N>
using IfLength = typename std::enable_if<std::is_integral<N>::value, int>::type;

}  // namespace winsock
}  // namespace platform

template <class S, class N, platform::winsock::IfSocket<S> = 0, platform::winsock::IfLength<N> = 0>
inline int connect(S s, const sockaddr* name, N namelen) {
  return platform::winsock::Connect(s, name, static_cast<int>(namelen));
}
template <class S, class N, platform::winsock::IfSocket<S> = 0, platform::winsock::IfLength<N> = 0>
inline int bind(S s, const sockaddr* name, N namelen) {
  return platform::winsock::Bind(s, name, static_cast<int>(namelen));
}
template <class S, platform::winsock::IfSocket<S> = 0>
inline int listen(S s, int backlog) {
  return platform::winsock::Listen(s, backlog);
}
template <class S, platform::winsock::IfSocket<S> = 0>
inline SOCKET accept(S s, sockaddr* addr, int* addrlen) {
  return platform::winsock::Accept(s, addr, addrlen);
}
// Sends without ever raising SIGPIPE.
template <class S, class N, platform::winsock::IfSocket<S> = 0, platform::winsock::IfLength<N> = 0>
inline int send(S s, const char* buf, N len, int flags) {
  return platform::winsock::Send(s, buf, static_cast<int>(len), flags);
}
template <class S, class N, platform::winsock::IfSocket<S> = 0, platform::winsock::IfLength<N> = 0>
inline int recv(S s, char* buf, N len, int flags) {
  return platform::winsock::Recv(s, buf, static_cast<int>(len), flags);
}
template <class S, platform::winsock::IfSocket<S> = 0>
inline int shutdown(S s, int how) {
  return platform::winsock::Shutdown(s, how);
}
// SO_RCVTIMEO and SO_SNDTIMEO take a DWORD of milliseconds; on/off options a BOOL.
template <class S, class N, platform::winsock::IfSocket<S> = 0, platform::winsock::IfLength<N> = 0>
inline int setsockopt(S s, int level, int optname, const char* optval, N optlen) {
  return platform::winsock::SetSockOpt(s, level, optname, optval, static_cast<int>(optlen));
}
// SO_ERROR gives a WSAE* code; SO_RCVTIMEO and SO_SNDTIMEO a DWORD of milliseconds.
template <class S, platform::winsock::IfSocket<S> = 0>
inline int getsockopt(S s, int level, int optname, char* optval, int* optlen) {
  return platform::winsock::GetSockOpt(s, level, optname, optval, optlen);
}
template <class S, platform::winsock::IfSocket<S> = 0>
inline int getpeername(S s, sockaddr* name, int* namelen) {
  return platform::winsock::GetPeerName(s, name, namelen);
}
template <class S, platform::winsock::IfSocket<S> = 0>
inline int getsockname(S s, sockaddr* name, int* namelen) {
  return platform::winsock::GetSockName(s, name, namelen);
}

// Buffers and option values are passed as char pointers, as on Windows; any other pointer with a
// SOCKET is refused here rather than reaching the host's call.
template <class S, class T, class N, platform::winsock::IfSocket<S> = 0>
int send(S s, const T* buf, N len, int flags) = delete;
template <class S, class T, class N, platform::winsock::IfSocket<S> = 0>
int recv(S s, T* buf, N len, int flags) = delete;
template <class S, class T, class N, platform::winsock::IfSocket<S> = 0>
int setsockopt(S s, int level, int optname, const T* optval, N optlen) = delete;
template <class S, class T, class N, platform::winsock::IfSocket<S> = 0>
int getsockopt(S s, int level, int optname, T* optval, N* optlen) = delete;
