// The token model over a simulated token that the library initialised (SO PIN 12345678, the
// default user PIN 60392715, 10 tries each): sessions and login states, PIN rules and their
// results, logout reaching the token, token initialisation and the vendor calls.
#include <cstring>

#include "pkcs11/tests/support/fake_reader_fixture.h"
#include "skf/frame/skf_types.h"

namespace {

// Drives the library's C_ and M_ calls against simulated tokens and checks result codes, flags and
// session states. The Token fixture initialises a blank token through C_InitToken, so its tests
// start from known PINs, while the Finger and FreshToken tests plug profiles of their own. Login
// state and PIN counters live on the token and carry over from one step to the next, so the order
// of calls inside a test matters. Faults and logs are set on the simulated token between calls.
// Tests that go through several tokens close the session, unplug and drain first, so that the next
// token is found in slot 0 again.
class Token : public p11test::FakeReaderTest {
protected:
    void SetUp() override {
        FakeReaderTest::SetUp();
        plug(0, "label = Blank\nserial = BS02\noem_text = duvudeva\n");
        ASSERT_EQ(h.slots(CK_TRUE), std::vector<CK_SLOT_ID>{0});
        // C_InitToken is refused while a session is open, so it runs before a test opens one. It
        // leaves the default user PIN in place, still marked as to be changed.
        ASSERT_EQ(h.f->C_InitToken(0, u("12345678"), 8, u("Brio")), CKR_OK);
    }
    // Each try must still answer CKR_PIN_INCORRECT, so n has to stay below the tries that are
    // left: of 10 tries, 9 may be spent here, as the tenth answers CKR_PIN_LOCKED.
    void wrong_user_pins(int n, CK_SESSION_HANDLE s) {
        for (int i = 0; i < n; ++i) EXPECT_EQ(h.login(s, CKU_USER, "000000"), CKR_PIN_INCORRECT);
    }
    // The library takes non-const text, hence the casts. The result points into the argument's own
    // storage, so the text of a temporary string lasts only until the end of the call it is passed
    // to.
    CK_UTF8CHAR_PTR u(const char* text) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text)); }
    CK_STATE state(CK_SESSION_HANDLE s) {
        CK_SESSION_INFO info{};
        EXPECT_EQ(h.f->C_GetSessionInfo(s, &info), CKR_OK);
        return info.state;
    }
    std::string label() {
        // The label is a fixed-width array without a terminator, so its size goes along with it,
        // and the tests compare the text without its padding.
        CK_TOKEN_INFO info = h.token_info(0);
        return p11test::field(info.label, sizeof(info.label));
    }
};

TEST_F(Token, LoginArgumentsAndPinResults) {
    // Handle and user type are both bad here, and the user type is reported. Only with a valid
    // type does the next call get as far as the unknown handle.
    EXPECT_EQ(h.f->C_Login(0xDEAD, 3, nullptr, 0), CKR_USER_TYPE_INVALID);
    EXPECT_EQ(h.f->C_Login(0xDEAD, CKU_USER, u("123456"), 6), CKR_SESSION_HANDLE_INVALID);
    CK_SESSION_HANDLE s = h.open(0);
    EXPECT_TRUE(h.token_info(0).flags & CKF_USER_PIN_TO_BE_CHANGED);
    EXPECT_EQ(h.f->C_Login(s, CKU_USER, nullptr, 6), CKR_ARGUMENTS_BAD);
    // A PIN of 17 characters is refused for its length and costs no try. If it did, the ninth
    // wrong PIN below would already be the tenth try and answer CKR_PIN_LOCKED.
    EXPECT_EQ(h.login(s, CKU_USER, std::string(17, '1')), CKR_PIN_LEN_RANGE);
    wrong_user_pins(9, s);
    CK_TOKEN_INFO info = h.token_info(0);
    // With 9 of 10 tries gone one is left, which is both a low count and the final try.
    EXPECT_TRUE(info.flags & CKF_USER_PIN_COUNT_LOW);
    EXPECT_TRUE(info.flags & CKF_USER_PIN_FINAL_TRY);
    // The right PIN on the last try restores the full count, which is why nine more wrong PINs can
    // follow below without locking.
    EXPECT_EQ(h.login(s, CKU_USER, "60392715"), CKR_OK);
    EXPECT_EQ(state(s), static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS));
    EXPECT_EQ(h.login(s, CKU_SO, "12345678"), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    EXPECT_EQ(h.f->C_Logout(s), CKR_OK);
    EXPECT_EQ(h.f->C_Logout(s), CKR_USER_NOT_LOGGED_IN);
    wrong_user_pins(9, s);
    // The tenth wrong PIN in a row reports the lock itself. From then on even the right PIN gets
    // the same answer.
    EXPECT_EQ(h.login(s, CKU_USER, "000000"), CKR_PIN_LOCKED);
    EXPECT_EQ(h.login(s, CKU_USER, "60392715"), CKR_PIN_LOCKED);
    EXPECT_TRUE(h.token_info(0).flags & CKF_USER_PIN_LOCKED);
}

// The PIN given is right both times. A status word that says nothing about the PIN must not be
// reported as a wrong or locked one, and the login must work as soon as the fault is gone.
TEST_F(Token, TransportFailureIsNoLockedPin) {
    CK_SESSION_HANDLE s = h.open(0);
    tokens[0].fault_script("sw VerifyPin * 6F00");
    EXPECT_EQ(h.login(s, CKU_USER, "60392715"), CKR_DEVICE_ERROR);
    tokens[0].clear_faults();
    EXPECT_EQ(h.login(s, CKU_USER, "60392715"), CKR_OK);
}

TEST_F(Token, SessionStatesAndSoRules) {
    CK_SESSION_HANDLE ro = h.open(0, CKF_SERIAL_SESSION);
    CK_SESSION_HANDLE rw = h.open(0);
    // The SO has no read-only session state, so one open read-only session blocks the login, even
    // when it is asked for on the read-write one. The rule also holds the other way round: once
    // the SO is logged in, no read-only session can be opened.
    EXPECT_EQ(h.login(rw, CKU_SO, "12345678"), CKR_SESSION_READ_ONLY_EXISTS);
    EXPECT_EQ(h.f->C_CloseSession(ro), CKR_OK);
    ASSERT_EQ(h.login(rw, CKU_SO, "12345678"), CKR_OK);
    EXPECT_EQ(state(rw), static_cast<CK_STATE>(CKS_RW_SO_FUNCTIONS));
    CK_SESSION_HANDLE other = 0;
    EXPECT_EQ(h.f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_SESSION_READ_WRITE_SO_EXISTS);
    EXPECT_EQ(h.login(rw, CKU_USER, "60392715"), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    // C_InitPIN: SO only, and a PIN that leaves room for its terminator.
    EXPECT_EQ(h.f->C_InitPIN(rw, u(std::string(64, '7').c_str()), 64), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(h.f->C_InitPIN(rw, nullptr, 6), CKR_ARGUMENTS_BAD);
    // This replaces the default user PIN, so the user login further down has to use 24682468.
    ASSERT_EQ(h.f->C_InitPIN(rw, u("24682468"), 8), CKR_OK);
    // The logout ends the login on the token as well.
    tokens[0].clear_log();
    EXPECT_EQ(h.f->C_Logout(rw), CKR_OK);
    // The log was emptied just before the logout, so the single entry belongs to that call.
    EXPECT_EQ(tokens[0].count("ClearSecureState"), 1u);
    EXPECT_EQ(state(rw), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
    CK_SESSION_HANDLE user = h.open(0);
    EXPECT_EQ(h.f->C_InitPIN(user, u("24682468"), 8), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(h.login(user, CKU_USER, "24682468"), CKR_OK);
    EXPECT_EQ(h.f->C_CloseAllSessions(0), CKR_OK);
    // The session is already closed, yet the null pointer is what gets reported: the argument is
    // checked before the handle.
    EXPECT_EQ(h.f->C_GetSessionInfo(user, nullptr), CKR_ARGUMENTS_BAD);
    CK_SESSION_INFO info;
    EXPECT_EQ(h.f->C_GetSessionInfo(user, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(Token, SetPinRules) {
    CK_SESSION_HANDLE ro = h.open(0, CKF_SERIAL_SESSION);
    // The old PIN given is wrong as well, but the read-only session is reported first.
    EXPECT_EQ(h.f->C_SetPIN(ro, u("123456"), 6, u("654321"), 6), CKR_SESSION_READ_ONLY);
    CK_SESSION_HANDLE rw = h.open(0);
    EXPECT_EQ(h.f->C_SetPIN(rw, u("60392715"), 8, u("654"), 3), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(h.f->C_SetPIN(rw, nullptr, 6, u("654321"), 6), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(h.f->C_SetPIN(rw, u("999999"), 6, u("654321"), 6), CKR_PIN_INCORRECT);
    // No login is needed, as the old PIN is proof enough. The wrong one above did not get in the
    // way, and the change also clears the to-be-changed flag checked at the end.
    EXPECT_EQ(h.f->C_SetPIN(rw, u("60392715"), 8, u("654321"), 6), CKR_OK);
    EXPECT_EQ(h.login(rw, CKU_USER, "654321"), CKR_OK);
    EXPECT_FALSE(h.token_info(0).flags & CKF_USER_PIN_TO_BE_CHANGED);
}

TEST_F(Token, InitTokenAndFormatRules) {
    CK_SESSION_HANDLE s = h.open(0);
    EXPECT_EQ(h.f->C_InitToken(0, u("12345678"), 8, u("Label")), CKR_SESSION_EXISTS);
    EXPECT_EQ(h.f->C_CloseSession(s), CKR_OK);
    EXPECT_EQ(h.f->C_InitToken(5, u("12345678"), 8, u("Label")), CKR_SLOT_ID_INVALID);
    // A 32-character SO PIN fails on length, while a wrong one of valid length gets as far as the
    // comparison.
    EXPECT_EQ(h.f->C_InitToken(0, u(std::string(32, '1').c_str()), 32, u("Label")), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(h.f->C_InitToken(0, u("87654321"), 8, u("Label")), CKR_PIN_INCORRECT);
    // PKCS #11 passes a label as 32 bytes padded with blanks and without a terminator. The 33rd
    // byte ends the text for a reader that looks for one, and the padding must not show up in the
    // label read back.
    char given[33];
    std::memset(given, ' ', 32);
    std::memcpy(given, "Renewed", 7);
    given[32] = '\0';
    ASSERT_EQ(h.f->C_InitToken(0, u("12345678"), 8, u(given)), CKR_OK);
    EXPECT_EQ(label(), "Renewed");
    CK_TOKEN_INFO info = h.token_info(0);
    EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
    EXPECT_TRUE(info.flags & CKF_USER_PIN_TO_BE_CHANGED);
    // M_FormatToken wants the SO of a formatted token.
    s = h.open(0);
    // Initialising has put the default user PIN back, so this login works without a C_InitPIN.
    ASSERT_EQ(h.login(s, CKU_USER, "60392715"), CKR_OK);
    unsigned char record[166] = {};
    EXPECT_EQ(h.m->M_FormatToken(s, nullptr), CKR_ARGUMENTS_BAD);
    // A user login does not count here: without the SO the answer is the same as with nobody
    // logged in.
    EXPECT_EQ(h.m->M_FormatToken(s, record), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(h.f->C_Logout(s), CKR_OK);
    ASSERT_EQ(h.login(s, CKU_SO, "12345678"), CKR_OK);
    // Three characters at offset 96 are too short. Below, 32 of them fill the bytes right up to
    // the text at offset 128, leaving no room for a terminator, and get the same answer.
    std::memcpy(record + 96, "abc", 3);
    std::memcpy(record + 128, "123456", 6);
    record[162] = 4, record[163] = 16, record[164] = 4, record[165] = 16;
    EXPECT_EQ(h.m->M_FormatToken(s, record), CKR_PIN_LEN_RANGE);
    std::memset(record + 96, 'x', 32);
    EXPECT_EQ(h.m->M_FormatToken(s, record), CKR_PIN_LEN_RANGE);
}

TEST_F(Token, VendorCalls) {
    CK_SESSION_HANDLE s = h.open(0);
    // Trailing blanks are dropped and a label is cut to 31 characters, so 40 letters come back as
    // 31. No login is needed for the change.
    struct LabelCase {
        std::string given, expected;
    } labels[] = {{"A", "A"}, {"Label   ", "Label"}, {std::string(40, 'L'), std::string(31, 'L')}};
    for (const LabelCase& c : labels) {
        EXPECT_EQ(h.m->M_SetTokenLabel(s, u(c.given.c_str())), CKR_OK);
        EXPECT_EQ(label(), c.expected);
    }
    EXPECT_EQ(h.m->M_SetTokenLabel(s, nullptr), CKR_ARGUMENTS_BAD);
    // The value 77 marks outputs that were not written: after the failed call size must still hold
    // it.
    CK_ULONG size = 77, read_rights = 77, write_rights = 77;
    EXPECT_EQ(h.m->M_GetFileInfo(s, reinterpret_cast<CK_CHAR_PTR>(const_cast<char*>("nofile")), &size, &read_rights,
                                 &write_rights),
              static_cast<CK_RV>(SAR_FILE_NOT_EXIST));
    EXPECT_EQ(size, 77u);
    M_USER_INFO user{};
    EXPECT_EQ(h.m->M_GetUserInfo(0, 0, nullptr), CKR_OK);
    EXPECT_EQ(h.m->M_GetUserInfo(4, 0, &user), CKR_DEVICE_REMOVED);
    // The result is left unchecked because only the side effect counts: one wrong SO PIN takes the
    // SO counter from 10 to 9.
    h.login(s, CKU_SO, "00000000");
    ASSERT_EQ(h.m->M_GetUserInfo(0, 0, &user), CKR_OK);
    EXPECT_EQ(user.ulRemaining, 9u);
    EXPECT_EQ(user.bCountLow, 1);
    EXPECT_TRUE(h.token_info(0).flags & CKF_SO_PIN_COUNT_LOW);
    // The SO and the user have separate counters, so the wrong SO PIN leaves the user's flag
    // alone.
    EXPECT_FALSE(h.token_info(0).flags & CKF_USER_PIN_COUNT_LOW);
    // The SO PIN is taken by its length, not up to a terminator.
    wrong_user_pins(9, s);
    EXPECT_EQ(h.login(s, CKU_USER, "000000"), CKR_PIN_LOCKED);
    // The SO PIN is passed in the call, so nobody has to be logged in. The call lifts the lock and
    // sets a new user PIN in one step.
    EXPECT_EQ(h.m->M_UnblockUserPin(s, u("12345678trailing"), 8, u("135790"), 6), CKR_OK);
    EXPECT_EQ(h.login(s, CKU_USER, "135790"), CKR_OK);
    // This takes a slot ID instead of a session. The session stays open and falls back to the
    // public state.
    EXPECT_EQ(h.m->M_ForceLogout(0), CKR_OK);
    EXPECT_EQ(state(s), static_cast<CK_STATE>(CKS_RW_PUBLIC_SESSION));
    CK_BYTE random[32];
    EXPECT_EQ(h.f->C_GenerateRandom(s, nullptr, 4), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(h.f->C_GenerateRandom(s, random, sizeof(random)), CKR_OK);
    EXPECT_EQ(h.f->C_SeedRandom(s, random, 4), CKR_OK);
    CK_MECHANISM mech{CKM_SHA_1, nullptr, 0};
    EXPECT_EQ(h.f->C_DigestInit(s, nullptr), CKR_ARGUMENTS_BAD);
    // CKM_SHA_1 cannot encrypt either, but the unknown key handle is what gets reported.
    EXPECT_EQ(h.f->C_EncryptInit(s, &mech, 42), CKR_OBJECT_HANDLE_INVALID);
    // The refused C_DigestInit above started nothing, so there is no digest to update.
    EXPECT_EQ(h.f->C_DigestUpdate(s, random, 4), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(h.f->C_SignRecover(s, nullptr, 0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
}

}  // namespace

namespace {

using Finger = p11test::FakeReaderTest;

// An empty PIN on a token with a fingerprint reader verifies by finger; a verification that never
// ends is given up after 60 seconds (virtual time) with the library lock released again.
TEST_F(Finger, LoginByFingerAndItsTimeLimit) {
    std::string waits;
    // The script must outlast the 60-second limit, so that the library gives up before the script
    // ends.
    for (int i = 0; i < 400; ++i) waits += " wait";
    struct Case {
        std::string script;
        CK_RV expected;
    } cases[] = {{"wait wait ok:1", CKR_OK}, {waits, CKR_FUNCTION_CANCELED}, {"fail", CKR_PIN_INCORRECT}};
    for (const Case& c : cases) {
        plug(0, p11test::brio_profile("duvudeva", "fingerprint = yes\nfinger_script =" + c.script + "\n"));
        ASSERT_EQ(h.slots(CK_TRUE), std::vector<CK_SLOT_ID>{0});
        CK_SESSION_HANDLE s = h.open(0);
        const uint64_t start = GetTickCount64();
        // A null PIN with length 0 asks for the finger, whereas a null PIN with a length is a bad
        // argument.
        EXPECT_EQ(h.f->C_Login(s, CKU_USER, nullptr, 0), c.expected) << c.script.substr(0, 20);
        if (c.expected == CKR_FUNCTION_CANCELED) {
            EXPECT_GE(GetTickCount64() - start, 60000u);
        }
        EXPECT_EQ(h.f->C_CloseSession(s), CKR_OK);
        unplug(0);
        drain();
    }
}

}  // namespace

namespace {

// A token the library has just listed: no token information read yet, as after its return.
class FreshToken : public p11test::FakeReaderTest {
protected:
    static constexpr CK_FLAGS kSetUp = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;

    // Only lists the token and opens a session. Reading token information here would use up the
    // first read that the tests want to see fail.
    void plug_listed(const std::string& profile) {
        plug(0, profile);
        ASSERT_EQ(h.slots(CK_TRUE), std::vector<CK_SLOT_ID>{0});
        session = h.open(0);
        // The worker waits for the next change: the faults below meet the calls of this thread.
        ASSERT_TRUE(pcsc->WaitForBlockedWaits(1, kDeadlineMs));
    }
    CK_FLAGS flags_read(CK_RV* rv) {
        // Zeroed first, so that a failed call which writes nothing yields no flags.
        CK_TOKEN_INFO info{};
        *rv = h.f->C_GetTokenInfo(0, &info);
        return info.flags;
    }

    CK_SESSION_HANDLE session = 0;
};

// A read that fails while C_Login first learns the token's state (the token answers an error, another
// process holds the card and its transaction cannot be waited for, a reset whose reconnect fails) is
// a device error, not a PIN never set; the next login succeeds.
TEST_F(FreshToken, FailedReadAtLoginIsADeviceErrorNotAnUninitialisedPin) {
    struct Case {
        const char* what;
        std::string script;
        // Results for the next call of each kind, where 0 leaves that call alone. In the second
        // case the transmit meets a sharing violation and the transaction then times out; in the
        // third the transmit reports a reset and the reconnect fails.
        LONG transmit, reconnect, begin;
    } cases[] = {
        {"token error", "sw GetDevInfo 1 6F00", 0, 0, 0},
        {"card held by another process", "", SCARD_E_SHARING_VIOLATION, 0, SCARD_E_TIMEOUT},
        {"reset, card not answering", "", SCARD_W_RESET_CARD, SCARD_W_UNRESPONSIVE_CARD, 0},
        {"removed, card gone", "", SCARD_W_REMOVED_CARD, SCARD_E_NO_SMARTCARD, 0},
    };
    for (const Case& c : cases) {
        plug_listed(p11test::brio_profile());
        if (!c.script.empty()) tokens[0].fault_script(c.script);
        if (c.transmit) pcsc->FailNext(platform::FakePcsc::Call::Transmit, c.transmit);
        if (c.reconnect) pcsc->FailNext(platform::FakePcsc::Call::Reconnect, c.reconnect);
        if (c.begin) pcsc->FailNext(platform::FakePcsc::Call::BeginTransaction, c.begin);
        EXPECT_EQ(h.login(session, CKU_USER, "123456"), CKR_DEVICE_ERROR) << c.what;
        tokens[0].clear_faults();
        // The same PIN works at once, so nothing from the failed read was remembered as the
        // token's state.
        EXPECT_EQ(h.login(session, CKU_USER, "123456"), CKR_OK) << c.what;
        CK_RV rv = CKR_GENERAL_ERROR;
        EXPECT_EQ(flags_read(&rv) & kSetUp, kSetUp) << c.what;
        EXPECT_EQ(rv, CKR_OK) << c.what;
        EXPECT_EQ(h.f->C_CloseSession(session), CKR_OK);
        unplug(0);
        drain();
    }
}

// What a failed read would have set stays unset, and is read again next time: a blank token's PIN
// does not become initialised, and PIN counters are not kept from a read that failed.
TEST_F(FreshToken, NothingFromAFailedReadIsKept) {
    plug_listed("label = Blank\nserial = BS02\noem_text = duvudeva\n");
    tokens[0].fault_script("sw EnumApplication 1 6F00");
    CK_RV rv = CKR_OK;
    EXPECT_EQ(flags_read(&rv) & kSetUp, 0u);
    EXPECT_NE(rv, CKR_OK);
    tokens[0].clear_faults();
    // This read succeeds and still shows neither flag, because the token really is blank. The
    // login below therefore reports a PIN never set and not a device error.
    EXPECT_EQ(flags_read(&rv) & kSetUp, 0u);
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(h.login(session, CKU_USER, "123456"), CKR_USER_PIN_NOT_INITIALIZED);
    EXPECT_EQ(h.f->C_CloseSession(session), CKR_OK);
    unplug(0);
    drain();

    plug_listed(p11test::brio_profile());
    // One wrong PIN makes the count low, which gives the reads below a flag to miss and then find.
    EXPECT_EQ(h.login(session, CKU_USER, "000000"), CKR_PIN_INCORRECT);
    tokens[0].fault_script("sw GetPinInfo 1 6F00");
    EXPECT_EQ(flags_read(&rv) & CKF_USER_PIN_COUNT_LOW, 0u);
    EXPECT_NE(rv, CKR_OK);
    tokens[0].clear_faults();
    // Had the failed read been kept, the flag would still be missing here.
    EXPECT_EQ(flags_read(&rv) & CKF_USER_PIN_COUNT_LOW, static_cast<CK_FLAGS>(CKF_USER_PIN_COUNT_LOW));
    EXPECT_EQ(rv, CKR_OK);
}

}  // namespace
