// Mapping of token status words to GM/T 0016 result codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skf {

struct sw_sar_row {
    uint16_t status_word;
    uint32_t result;
};

// The status words the mapping lists, with their result codes.
const sw_sar_row* sw_sar_table(size_t* count);

// Result code for one status word: the table's code, else the status word itself (the earlier
// core build answers SAR_FAIL for words the table does not list).
uint32_t sw_to_sar(uint32_t status_word);

// Result code for the current last_status_word.
uint32_t sw_to_sar_error();

// Result code for a failed command (nonzero command result). Never 0: a command that failed while
// the status word reads 9000 (reply longer than its buffer, fingerprint answer that does not
// match) gives SAR_FAIL. A command result of 0 gives 0.
uint32_t command_error(int command_result);

// Status word 63Cx (x tries left).
inline bool is_retry_status(uint32_t status_word) { return (status_word & 0xFFF0) == 0x63C0; }

// PIN rule: for 63Cx, writes x to *retry_count (when not null) and answers SAR_PIN_INCORRECT, or
// SAR_PIN_LOCKED when x is 0; any other status word goes through the mapping (never 0 after a
// failed command).
uint32_t pin_status_result(uint32_t status_word, uint32_t* retry_count);

// Device-authentication rule: for 63Cx the count x itself, but SAR_PIN_LOCKED for 63C0 so that no
// tries left never reads as success; any other status word goes through the mapping (never 0).
uint32_t retry_status_result(uint32_t status_word);

}  // namespace skf
