// Socket primitives shared by the one-shot socket, the pooled connections and the probes: host
// resolution, waits through the platform clock, sends that never raise SIGPIPE, and the reply-end rules.
#pragma once

#include <netinet/in.h>

#include <string>

#include "platform/types.h"

namespace SocketIo {

// Largest head accepted before the end of the head has been seen.
constexpr size_t kMaxHeadBytes = 1u << 20;

// True for four dotted numbers 0-255 with nothing after them.
bool IsIPv4Text(const char* text);
// IPv4 text as is, otherwise the first IPv4 address of a name lookup; 3818 when none.
int ResolveHost(const char* host, in_addr* address);
// The peer address of a connected socket as dotted text, "0.0.0.0" when it cannot be read.
std::string PeerAddressText(int fd);

// Waits for the events on fd; 1 ready (revents filled), 0 timed out, -1 failed.
int WaitFd(int fd, short events, int timeoutMs, short* revents = nullptr);
// Milliseconds from a time-out in seconds, never negative.
int SecondsToMs(int seconds);

int CreateTcpSocket();
bool SetNonBlocking(int fd, bool on);
void SetLingerReset(int fd);
void CloseFd(int& fd);

// Sends every byte, waiting for writability up to timeoutMs each time: 0 or 3810.
int SendAll(int fd, const BYTE* data, int length, int timeoutMs);

// One receive chunk: clears buf, waits up to timeoutMs for data, reads until buf is full or no more
// data is ready. 3814 nothing in time, 3809 closed, 3807 failed before any byte; with softEnd a read
// that would block gives 3817 instead of 3807.
int RecvChunk(int fd, char* buf, int size, int timeoutMs, int* count, bool softEnd);

// Expected total length of a reply (head + Content-Length); -1 while the head is incomplete; the
// end of the head when no Content-Length is given.
int GetContentLength(const std::string& text, int* contentLength);
// A reply is complete at "</DSignContext>" or when total equals the received length (total not 0).
bool IsReplyComplete(const std::string& text, int total);

// Builds the probe request of a pool.
std::string BuildProbeRequest(const std::string& host, const std::string& portText);

// Milliseconds left until deadline (a GetTickCount64 value), at least 0.
int RemainingMs(ULONGLONG deadline);

}  // namespace SocketIo
