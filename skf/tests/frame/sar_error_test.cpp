/*
 * Checks how a card's status word becomes an SKF result code: through the table, through the
 * outcome of a command, and through the two PIN functions that read a retry count. The table and
 * command tests pass the word in the shared skf::last_status_word, so they set it before each call
 * and put kSwOk back at the end.
 */
#include "skf/frame/sar_error.h"

#include <gtest/gtest.h>

#include "skf/frame/skf_types.h"
#include "skf/frame/status_word.h"

namespace {

struct sw_case {
    uint32_t sw;
    uint32_t result;
};

// Every listed status word, the pseudo status words and a few unlisted ones.
const sw_case kCases[] = {
    {0x9000, 0x00000000}, {0x6581, 0x0A000002}, {0x6700, 0x0A000010}, {0x6982, 0x0A00002D},
    {0x6983, 0x0A000025}, {0x6984, 0x0A000011}, {0x6A80, 0x0A000006}, {0x6A84, 0x0A000030},
    {0x6A86, 0x0A000002}, {0x6A88, 0x0A00002E}, {0x6A89, 0x0A00002C}, {0x6A8B, 0x0A00002E},
    {0x6A8C, 0x0A00001B}, {0x6A91, 0x0B000035}, {0x6A92, 0x0A00002F}, {0x6A93, 0x0A000031},
    {0x6A94, 0x0B000035}, {0x6A95, 0x0A00001B}, {0x6A96, 0x0A00001C}, {0x6A98, 0x0A00001A},
    {0x6A9A, 0x0B000038}, {0x6B00, 0x0B000034}, {0x6E00, 0x0A000002}, {0x6E01, 0x0A000020},
    {0x6E02, 0x0B000036}, {0x6F01, 0x0B000039}, {0x6F02, 0x0B000040}, {0x6F09, 0x0C000001},
    {0x6F0A, 0x0C000002}, {0x6F0B, 0x0C000003}, {0x6F0C, 0x0B000040}, {0x6F0D, 0x0B000039},
    // Returned unchanged.
    {0x8001, 0x8001}, {0x8002, 0x8002}, {0x8003, 0x8003}, {0x8004, 0x8004}, {0x8005, 0x8005},
    {0x63C2, 0x63C2}, {0x6A9E, 0x6A9E}, {0x6F00, 0x6F00}, {0x6A82, 0x6A82},
};

TEST(SwToSar, TableOfEveryListedAndPseudoStatusWord) {
    for (const sw_case& c : kCases) {
        skf::last_status_word = c.sw;
        EXPECT_EQ(skf::sw_to_sar_error(), c.result) << std::hex << c.sw;
        EXPECT_EQ(skf::last_status_word, c.sw) << "the mapping must not change the status word";
    }
    size_t listed = 0;
    skf::sw_sar_table(&listed);
    // Equals the first 32 rows of kCases; the nine rows after them are unlisted words. A new table
    // entry needs a row there and a higher number here.
    EXPECT_EQ(listed, 32u);
    skf::last_status_word = skf::kSwOk;
}

// A command can fail although the card answered 0x9000, for instance on a wrong reply length. That
// must give SAR_FAIL, since mapping the word alone would give 0. With any other word here, the
// word decides: 0x6982 is mapped and 0x6A9E passes through.
TEST(SwToSar, FailedCommandsNeverReadAsSuccess) {
    const struct { int cmd; uint32_t sw; uint32_t result; } cases[] = {
        {skf::kCmdOk, 0x9000, SAR_OK},
        {skf::kCmdReplyLength, 0x9000, SAR_FAIL},
        {skf::kCmdFingerMismatch, 0x9000, SAR_FAIL},
        {skf::kCmdReplyLength, 0x6A9E, 0x6A9E},
        {skf::kCmdStatusRefused, 0x6982, SAR_USER_NOT_LOGGED_IN},
        {skf::kCmdExchangeFailed, 0x8003, 0x8003},
    };
    for (const auto& c : cases) {
        skf::last_status_word = c.sw;
        EXPECT_EQ(skf::command_error(c.cmd), c.result) << c.cmd << " " << std::hex << c.sw;
    }
    skf::last_status_word = skf::kSwOk;
}

TEST(SwToSar, RetryCountRules) {
    // 99 is a marker that shows whether the call wrote a count.
    uint32_t retry = 99;
    // The last hex digit is the number of tries left: 0x63C2 gives 2, while 0x63C0 gives 0 and so
    // reads as locked.
    EXPECT_EQ(skf::pin_status_result(0x63C2, &retry), SAR_PIN_INCORRECT);
    EXPECT_EQ(retry, 2u);
    EXPECT_EQ(skf::pin_status_result(0x63C0, &retry), SAR_PIN_LOCKED);
    EXPECT_EQ(retry, 0u);
    retry = 99;
    EXPECT_EQ(skf::pin_status_result(0x6983, &retry), SAR_PIN_LOCKED);
    // 0x6983 carries no count, so the caller's value stays untouched.
    EXPECT_EQ(retry, 99u);

    // Here the count itself is the result, so 0x63C0 cannot return its 0, which equals SAR_OK.
    EXPECT_EQ(skf::retry_status_result(0x63C3), 3u);
    EXPECT_NE(skf::retry_status_result(0x63C0), 0u) << "no tries left must not read as success";
    EXPECT_EQ(skf::retry_status_result(0x6A80), SAR_INVALIDPARAMERR);
    EXPECT_EQ(skf::retry_status_result(0x9000), SAR_FAIL);
}

}  // namespace
