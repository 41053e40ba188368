// Named pipes, client side: "\\.\pipe\NAME" is a Unix SOCK_SEQPACKET socket at
// <configuration root>/pipe/NAME, one record per message.
#pragma once

#include <string>

#include "platform/types.h"

// Connects to the pipe, sends the input as one record and reads one reply record into the output,
// all within nTimeOut milliseconds (NMPWAIT_USE_DEFAULT_WAIT: 50 ms; NMPWAIT_WAIT_FOREVER: no limit).
// Fails with ERROR_FILE_NOT_FOUND when nobody listens, ERROR_SEM_TIMEOUT when the reply does not
// come in time, ERROR_BROKEN_PIPE when the server closes without a reply, and ERROR_MORE_DATA when
// the reply is longer than the output (its first bytes are kept, *lpBytesRead is the output size).
BOOL CallNamedPipeW(LPCWSTR lpNamedPipeName, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                    DWORD nOutBufferSize, LPDWORD lpBytesRead, DWORD nTimeOut);

// The time-out of a pipe call (winerror.h keeps the codes of the other groups).
#define ERROR_SEM_TIMEOUT 121L

#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000
#define NMPWAIT_WAIT_FOREVER 0xffffffff

namespace platform {

// The socket path of a pipe name, or "" when the name is not "\\.\pipe\" followed by a plain name
// (letters, digits, '_', '-' and '.', not starting with '.').
std::string PipeSocketPath(const std::u16string& pipe_name);

}  // namespace platform
