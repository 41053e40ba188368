/*
 * Turns token status words into result codes through one table, with separate rules for the 63Cx
 * retry words. sw_to_sar_error and command_error read the global last_status_word, so they must
 * run before another exchange replaces it; the other functions take the word as an argument.
 * Results for failed commands pass through nonzero, so that a 9000 left behind cannot report
 * success.
 */
#include "skf/frame/sar_error.h"

#include "skf/frame/skf_types.h"
#include "skf/frame/status_word.h"

namespace skf {
namespace {

// Searched from the top, first match wins; the words are distinct, so row order does not matter.
// Several words share a result, so a result cannot be mapped back to its word.
const sw_sar_row kTable[] = {
    {0x9000, SAR_OK},
    {0x6581, SAR_UNKNOWNERR},
    {0x6700, SAR_INDATALENERR},
    {0x6982, SAR_USER_NOT_LOGGED_IN},
    {0x6983, SAR_PIN_LOCKED},
    {0x6984, SAR_INDATAERR},
    {0x6A80, SAR_INVALIDPARAMERR},
    {0x6A84, SAR_NO_ROOM},
    {0x6A86, SAR_UNKNOWNERR},
    {0x6A88, SAR_APPLICATION_NOT_EXISTS},
    {0x6A89, SAR_APPLICATION_EXISTS},
    {0x6A8B, SAR_APPLICATION_NOT_EXISTS},
    {0x6A8C, SAR_KEYNOTFOUNTERR},
    {0x6A91, 0x0B000035},
    {0x6A92, SAR_FILE_ALREADY_EXIST},
    {0x6A93, SAR_FILE_NOT_EXIST},
    {0x6A94, 0x0B000035},
    {0x6A95, SAR_KEYNOTFOUNTERR},
    {0x6A96, SAR_CERTNOTFOUNTERR},
    {0x6A98, SAR_HASHNOTEQUALERR},
    {0x6A9A, 0x0B000038},
    {0x6B00, 0x0B000034},
    {0x6E00, SAR_UNKNOWNERR},
    {0x6E01, SAR_BUFFER_TOO_SMALL},
    {0x6E02, 0x0B000036},
    {0x6F01, 0x0B000039},
    {0x6F02, 0x0B000040},
    {0x6F09, 0x0C000001},
    {0x6F0A, 0x0C000002},
    {0x6F0B, 0x0C000003},
    {0x6F0C, 0x0B000040},
    {0x6F0D, 0x0B000039},
};

// Failures must never read as success.
uint32_t nonzero(uint32_t result) { return result == SAR_OK ? SAR_FAIL : result; }

}  // namespace

const sw_sar_row* sw_sar_table(size_t* count) {
    if (count) *count = sizeof(kTable) / sizeof(kTable[0]);
    return kTable;
}

uint32_t sw_to_sar(uint32_t status_word) {
    for (const sw_sar_row& row : kTable)
        if (row.status_word == status_word) return row.result;
#if defined(SKF_EARLY_CORE)
    return SAR_FAIL;
#else
    // An unlisted word such as 0x6A82 comes back unchanged, so callers can receive values that are
    // not SAR codes. A word of 0 would come back as 0, which nonzero then makes SAR_FAIL.
    return status_word;
#endif
}

uint32_t sw_to_sar_error() { return sw_to_sar(last_status_word); }

uint32_t command_error(int command_result) {
    if (command_result == kCmdOk) return SAR_OK;
    return nonzero(sw_to_sar_error());
}

uint32_t pin_status_result(uint32_t status_word, uint32_t* retry_count) {
    if (is_retry_status(status_word)) {
        // The low four bits are the count: 0x63C3 stores 3 and answers SAR_PIN_INCORRECT, 0x63C0
        // stores 0 and answers SAR_PIN_LOCKED. For other words, 0x6983 included, *retry_count is
        // not written, so the caller must set it beforehand.
        uint32_t tries = status_word & 0x0F;
        if (retry_count) *retry_count = tries;
        return tries ? SAR_PIN_INCORRECT : SAR_PIN_LOCKED;
    }
    return nonzero(sw_to_sar(status_word));
}

uint32_t retry_status_result(uint32_t status_word) {
    if (is_retry_status(status_word)) {
        uint32_t tries = status_word & 0x0F;
        // A result from 1 to 15 is a count of tries, not a result code: 0x63C5 gives 5.
        return tries ? tries : SAR_PIN_LOCKED;
    }
    return nonzero(sw_to_sar(status_word));
}

}  // namespace skf
