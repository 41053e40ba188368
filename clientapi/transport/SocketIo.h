// Socket primitives shared by the one-shot socket, the pooled connections and the probes: host
// resolution, waits through the platform clock, sends that never raise SIGPIPE, and the reply-end rules.
#pragma once

#include <string>

#include "platform/types.h"
#include "platform/winsock.h"

namespace SocketIo {

// Largest head accepted before the end of the head has been seen.
constexpr size_t kMaxHeadBytes = 1u << 20;

// True for four dotted numbers 0-255 with nothing after them.
bool IsIPv4Text(const char* text);
// IPv4 text as is, otherwise the first IPv4 address of a name lookup; 3818 when none.
int ResolveHost(const char* host, in_addr* address);
// The peer address of a connected socket as dotted text, "0.0.0.0" when it cannot be read.
std::string PeerAddressText(SOCKET s);

// Sets a wait asks for and finds the socket in.
enum WaitSet : int { kRead = 1, kWrite = 2, kExcept = 4 };
// Waits with select on the sets of one socket; 1 ready (*ready holds the sets it is in), 0 timed
// out, SOCKET_ERROR failed.
int WaitSocket(SOCKET s, int sets, int timeoutMs, int* ready = nullptr);
// Milliseconds from a time-out in seconds, never negative.
int SecondsToMs(int seconds);

// Winsock 2.2 for the process: true when started.
bool StartWinsock();
SOCKET CreateTcpSocket();
bool SetNonBlocking(SOCKET s, bool on);
void SetLingerReset(SOCKET s);
void CloseSocket(SOCKET& s);
// The outcome of a connect (SO_ERROR): 0 or a WSAE* code.
int ConnectError(SOCKET s);
// The socket of a descriptor number kept as an int (-1: INVALID_SOCKET).
inline SOCKET FromInt(int fd) { return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(fd); }
// The descriptor number of a socket as an int (-1 for INVALID_SOCKET).
inline int ToInt(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }

// Sends every byte, waiting for writability up to timeoutMs each time: 0 or 3810.
int SendAll(SOCKET s, const BYTE* data, int length, int timeoutMs);

// One receive chunk: clears buf, waits up to timeoutMs for data, reads until buf is full or no more
// data is ready. 3814 nothing in time, 3809 closed, 3807 failed before any byte; with softEnd a read
// that would block gives 3817 instead of 3807.
int RecvChunk(SOCKET s, char* buf, int size, int timeoutMs, int* count, bool softEnd);

// Expected total length of a reply (head + Content-Length); -1 while the head is incomplete; the
// end of the head when no Content-Length is given.
int GetContentLength(const std::string& text, int* contentLength);
// A reply is complete at "</DSignContext>" or when total equals the received length (total not 0).
bool IsReplyComplete(const std::string& text, int total);

// The same rule for a reply read chunk by chunk: each call searches only the bytes added since the
// previous call (plus the tag's length of overlap), so reading a reply stays linear in its size.
class ReplyEnd {
public:
    bool Complete(const std::string& text, int total);

private:
    size_t m_searched = 0;
};

// Builds the probe request of a pool.
std::string BuildProbeRequest(const std::string& host, const std::string& portText);

// Milliseconds left until deadline (a GetTickCount64 value), at least 0.
int RemainingMs(ULONGLONG deadline);
// deadline, or timeOutSeconds from now when it is 0.
ULONGLONG DeadlineOf(ULONGLONG deadline, int timeOutSeconds);

}  // namespace SocketIo
