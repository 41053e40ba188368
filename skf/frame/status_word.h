// Process-wide values shared by every token exchange: the last status word and the piece size
// for long command data.
#pragma once

#include <cstdint>

namespace skf {

// Status word of the last token exchange (SW1 * 256 + SW2) or a pseudo status word; 0x9000 at load.
extern uint32_t last_status_word;

// Piece size for long data sent in several commands; set at each connection, 1024 at load.
extern int32_t command_chunk_size;

// Pseudo status words stored when an exchange produced no status word from the token.
constexpr uint32_t kSwOk = 0x9000;
constexpr uint32_t kSwMoreData = 0x6A9E;
constexpr uint32_t kSwEncodeFailed = 0x8001;
constexpr uint32_t kSwNoTransport = 0x8002;
constexpr uint32_t kSwSendFailed = 0x8003;
constexpr uint32_t kSwReceiveFailed = 0x8004;
constexpr uint32_t kSwBadReply = 0x8005;

// Command results of the command layer.
constexpr int kCmdOk = 0;
constexpr int kCmdExchangeFailed = 1;
constexpr int kCmdStatusRefused = 2;
constexpr int kCmdReplyLength = 3;
constexpr int kCmdFingerMismatch = 4;

}  // namespace skf
