// Fingerprint commands against a simulated fingerprint token: the echo check of enrolment, the
// short and long answers of verification, and the information record.
#include "skf/commands/cmd_finger.h"
#include "skf/tests/commands/command_fixture.h"

namespace skf_test {
namespace {

using skf::last_status_word;

// Every test starts with an open application and a fingerprint record already created in it. The 5
// passed to cmd_CreateFingerPrintRecord is the number the tests later expect back in tries.
class FingerCommands : public CommandFixture {
protected:
    std::string profile() const override {
        std::string text = kTokenProfile;
        // The settings go in ahead of the first application section, so they stay outside it. If
        // the profile had no "[application" text, find would give npos and insert would throw. The
        // tests depend on both values: two enrolment steps mean one unfinished poll and then
        // success, and the verification script answers one wait and then finger 3.
        text.insert(text.find("[application"), "fingerprint = yes\nenroll_steps = 2\nfinger_script = wait ok:3\n");
        return text;
    }
    void SetUp() override {
        CommandFixture::SetUp();
        app = open_app();
        // A fatal failure in SetUp keeps the test body from running, so no test works without the
        // record.
        ASSERT_EQ(skf::cmd_CreateFingerPrintRecord(device(), app, 0, 0, 5, 0, 0, 0), 0);
    }
    ULONG app = 0;
};

TEST_F(FingerCommands, EnrolmentEchoesTheFingerIndex) {
    // The last argument is 1 to start an enrolment and 0 to poll it.
    ASSERT_EQ(skf::cmd_EnrollFingerPrint(device(), app, kUserPin, 3, 1), 0) << "start: reply not read";
    EXPECT_EQ(skf::cmd_EnrollFingerPrint(device(), app, kUserPin, 3, 0), 2);
    // last_status_word holds the word of the latest command, so it has to be read before the next
    // call.
    EXPECT_EQ(last_status_word, 0x6F18u) << "one more step to go";
    EXPECT_EQ(skf::cmd_EnrollFingerPrint(device(), app, kUserPin, 3, 0), 0);

    // The reply names finger 2 while finger 3 was asked for. The status word is 9000, so the
    // mismatch is found in the data alone.
    dev().script(unhex("02 9000"));
    EXPECT_EQ(skf::cmd_EnrollFingerPrint(device(), app, kUserPin, 3, 0), skf::kCmdFingerMismatch);
    EXPECT_EQ(last_status_word, skf::kSwOk);
    // Without a data byte there is no index to compare, which is a length error and not a
    // mismatch.
    dev().script(unhex("9000"));
    EXPECT_EQ(skf::cmd_EnrollFingerPrint(device(), app, kUserPin, 3, 0), skf::kCmdReplyLength);
    dev().script(unhex("02 9000"));
    EXPECT_EQ(skf::cmd_EnrollFingerPrint(device(), app, kUserPin, 3, 1), 0) << "start ignores the reply";
}

TEST_F(FingerCommands, VerificationShortAndLongAnswers) {
    ASSERT_EQ(skf::cmd_EnrollFingerPrint(device(), app, kUserPin, 3, 1), 0);
    // The result is left unchecked because the first of the two steps answers 2; only the second
    // has to succeed.
    skf::cmd_EnrollFingerPrint(device(), app, kUserPin, 3, 0);
    ASSERT_EQ(skf::cmd_EnrollFingerPrint(device(), app, kUserPin, 3, 0), 0);

    BYTE result = 0, count = 0;
    BYTE template_id[16];
    uint16_t tries = 0;
    // The argument after the PIN starts the verification with 1 and polls with 0; the next one is
    // the mode.
    ASSERT_EQ(skf::cmd_VerifyFingerPrint(device(), app, kUserPin, 1, 2, &result, template_id, &tries, &count), 0);
    EXPECT_EQ(skf::cmd_VerifyFingerPrint(device(), app, kUserPin, 0, 2, &result, template_id, &tries, &count), 2);
    EXPECT_EQ(last_status_word, 0x6F01u) << "not finished: the caller polls";
    ASSERT_EQ(skf::cmd_VerifyFingerPrint(device(), app, kUserPin, 0, 2, &result, template_id, &tries, &count), 0);
    EXPECT_EQ(result, 3);
    EXPECT_EQ(tries, 5);
    EXPECT_EQ(count, 1);

    // Mode 2 with a one-byte answer: the result byte is written, then 4.
    result = 0;
    // 77 is a marker: it must survive, because the short answer carries no try count.
    tries = 77;
    dev().script(unhex("07 9000"));
    EXPECT_EQ(skf::cmd_VerifyFingerPrint(device(), app, kUserPin, 0, 2, &result, template_id, &tries, &count),
              skf::kCmdFingerMismatch);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(tries, 77);
    // Other modes read the first byte only.
    dev().script(unhex("09 9000"));
    EXPECT_EQ(skf::cmd_VerifyFingerPrint(device(), app, kUserPin, 0, 0, &result, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(result, 9);
    dev().script(unhex("9000"));
    EXPECT_EQ(skf::cmd_VerifyFingerPrint(device(), app, kUserPin, 0, 0, &result, nullptr, nullptr, nullptr),
              skf::kCmdReplyLength);
}

TEST_F(FingerCommands, InformationRecord) {
    ASSERT_EQ(skf::cmd_EnrollFingerPrint(device(), app, kUserPin, 3, 1), 0);
    skf::cmd_EnrollFingerPrint(device(), app, kUserPin, 3, 0);
    ASSERT_EQ(skf::cmd_EnrollFingerPrint(device(), app, kUserPin, 3, 0), 0);

    ULONG record = 0, enabled = 0, fingers = 0, tries = 0;
    BYTE map[16];
    ULONG n = sizeof(map);
    ASSERT_EQ(skf::cmd_GetFingerPrintInfo(device(), app, kUserPin, &record, &enabled, &fingers, &tries, map, &n), 0);
    EXPECT_EQ(std::make_tuple(record, enabled, fingers, tries), std::make_tuple(1u, 1u, 1u, 5u));
    EXPECT_EQ(n, 16u);
    // Each finger is one bit of the map, so index 3 gives 1 << 3 = 0x08 in the first byte.
    EXPECT_EQ(map[0], 0x08) << "finger 3";

    // n carries the room in and the length out. The map needs 16 bytes, so 15 is refused and n
    // keeps its value.
    n = 15;
    EXPECT_EQ(skf::cmd_GetFingerPrintInfo(device(), app, kUserPin, &record, &enabled, &fingers, &tries, map, &n),
              skf::kCmdReplyLength)
        << "the rest does not fit the room given";
    EXPECT_EQ(n, 15u);
    dev().script(with_sw(pattern(13), 0x9000));
    // Full room again, so only the 13-byte reply can be the cause of the refusal.
    n = sizeof(map);
    EXPECT_EQ(skf::cmd_GetFingerPrintInfo(device(), app, kUserPin, &record, &enabled, &fingers, &tries, map, &n),
              skf::kCmdReplyLength);

    EXPECT_EQ(skf::cmd_DeleteFingerPrint(device(), app, kUserPin, 3), 0);
    // The finger is already gone, so the token refuses and the command returns 2.
    EXPECT_EQ(skf::cmd_DeleteFingerPrint(device(), app, kUserPin, 3), 2);
    EXPECT_EQ(skf::cmd_CleanFingerPrint(device()), 0);
    EXPECT_EQ(skf::cmd_UnblockFingerPrint(device(), app, kUserPin), 0);
    EXPECT_EQ(skf::cmd_EnableDisableFingerPrintCFG(device(), app, kUserPin, 3), 0);
    BYTE result = 0;
    EXPECT_EQ(skf::cmd_VerifyFingerPrint(device(), app, kUserPin, 1, 0, &result, nullptr, nullptr, nullptr), 2)
        << "disabled";
    EXPECT_EQ(skf::cmd_EnableDisableFingerPrintCFG(device(), app, kUserPin, 2), 0);
    EXPECT_EQ(skf::cmd_EnrollVerifyCancel(device()), 0);
}

}  // namespace
}  // namespace skf_test
