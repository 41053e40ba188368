// A command refused by the simulated card, carrying the status word it answers.
#pragma once

#include <cstdint>

namespace sim_token {

// Not derived from std::exception, so Card::process catches it in a clause of its own to keep the
// status word.
struct CardError {
  explicit CardError(uint16_t status) : sw(status) {}
  uint16_t sw;
};

// Status words the card answers.
constexpr uint16_t SW_OK = 0x9000;
// Goes with every piece of a cut answer but the last; sending the same command again fetches the
// next.
constexpr uint16_t SW_MORE_DATA = 0x6A9E;
constexpr uint16_t SW_NOT_FINISHED = 0x6F01;
constexpr uint16_t SW_WRONG_LENGTH = 0x6700;
constexpr uint16_t SW_SECURITY_NOT_SATISFIED = 0x6982;
constexpr uint16_t SW_AUTH_BLOCKED = 0x6983;
constexpr uint16_t SW_CONDITIONS_NOT_SATISFIED = 0x6985;
constexpr uint16_t SW_BAD_MAC = 0x6988;
constexpr uint16_t SW_WRONG_DATA = 0x6A80;
// Card::add_session answers this when all session slots are taken.
constexpr uint16_t SW_NO_ROOM = 0x6A84;
constexpr uint16_t SW_WRONG_P1P2 = 0x6A86;
constexpr uint16_t SW_APP_NOT_FOUND = 0x6A88;
constexpr uint16_t SW_APP_EXISTS = 0x6A89;
// Card::session answers this for ID 0, an ID past the last slot or an empty slot.
constexpr uint16_t SW_KEY_NOT_FOUND = 0x6A8C;
constexpr uint16_t SW_FILE_EXISTS = 0x6A92;
constexpr uint16_t SW_FILE_NOT_FOUND = 0x6A93;
constexpr uint16_t SW_CERT_NOT_FOUND = 0x6A96;
constexpr uint16_t SW_CONTAINER_NOT_FOUND = 0x6A82;
constexpr uint16_t SW_VERIFY_FAILED = 0x6A98;
constexpr uint16_t SW_INS_NOT_SUPPORTED = 0x6D00;
constexpr uint16_t SW_CLA_NOT_SUPPORTED = 0x6E00;
constexpr uint16_t SW_CANCELLED = 0x6F02;

}  // namespace sim_token
