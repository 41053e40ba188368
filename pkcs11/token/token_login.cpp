/*
 * Logs users in and out of a token and carries out its PIN operations, turning the core's results
 * into CKR codes. A login goes through the PKCS#11 session rules, then a PIN or fingerprint check,
 * and only on success reaches token.login, from which the session manager updates the sessions'
 * states. Calls that can use up or restore PIN tries mark the cached token info stale, so the next
 * refresh reads the real counters. PINs travel as zero-terminated copies in zeroed buffers, so
 * each caller checks the length before making one.
 */
#include "pkcs11/token/token_login.h"

#include <cstring>
#include <string>

#include "platform/clock.h"
#include "pkcs11/token/core_calls.h"

namespace pkcs11 {
namespace {

constexpr size_t kLoginPinBuffer = 256;
constexpr size_t kPinBuffer = 64;
constexpr ULONG kOemSize = 256;
// The one result that makes finger_login poll again; any other ends the wait.
constexpr ULONG kFingerRunning = 0x0B000039;

// A PIN as a zero-terminated text in a zeroed buffer of the given size (length below the size).
std::string pin_text(const CK_UTF8CHAR* pin, CK_ULONG length, size_t buffer) {
    // The zero fill supplies the terminator: a 16-byte PIN in a 64-byte buffer is followed by 48
    // zeros. A null pointer or zero length gives an empty text.
    std::string text(buffer, '\0');
    if (pin && length) std::memcpy(&text[0], pin, length);
    return text;
}

// The core's PIN calls take a writable char pointer. It stays valid only while the string lives
// and is not resized.
char* text_of(std::string& text) { return &text[0]; }

// Starts a fingerprint check and polls it, blocking the caller, until the core gives a final
// result or the time limit passes. At 200 ms a round, the 60,000 ms limit allows about 300 polls.
CK_RV finger_login(pkcs11_token& token, ULONG pin_type) {
    if (SKF_VerifyFingerInit(token.application(), pin_type) != SAR_OK) return CKR_CANCEL;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        ULONG finger = 0, remaining = 0;
        ULONG rc = SKF_VerifyFinger(token.application(), pin_type, &finger, &remaining);
        // Every poll is followed by the pause, even the last one, so a match is reported 200 ms
        // after it is seen.
        Sleep(kFingerPollMs);
        if (rc == SAR_OK) return CKR_OK;
        // A final failure is sorted by the tries left alone: 3 left gives CKR_PIN_INCORRECT, 0
        // left gives CKR_PIN_LOCKED.
        if (rc != kFingerRunning) return pin_failure(remaining ? SAR_PIN_INCORRECT : SAR_PIN_LOCKED, remaining);
        // The time is tested after the result, so a match found by the last poll still counts even
        // when the limit has passed.
        if (GetTickCount64() - start >= kFingerLimitMs) return CKR_FUNCTION_CANCELED;
    }
}

}  // namespace

CK_RV pin_failure(ULONG result, ULONG remaining) {
    if (result == SAR_PIN_LOCKED) return CKR_PIN_LOCKED;
    // A wrong PIN that used the last try is reported as locked at once: 2 left gives
    // CKR_PIN_INCORRECT, 0 gives CKR_PIN_LOCKED.
    if (result == SAR_PIN_INCORRECT) return remaining > 0 ? CKR_PIN_INCORRECT : CKR_PIN_LOCKED;
    // A PIN the core rejects for its form or length counts as a wrong PIN, whatever the number of
    // tries left.
    if (result == SAR_PIN_INVALID || result == SAR_PIN_LEN_RANGE) return CKR_PIN_INCORRECT;
    return CKR_DEVICE_ERROR;
}

CK_RV token_login(pkcs11_token& token, pkcs11_session_mgr& sessions, CK_USER_TYPE user, const CK_UTF8CHAR* pin,
                  CK_ULONG length) {
    // A null PIN of length 0 is allowed: it asks for the fingerprint on a device that offers one,
    // and otherwise goes to the core as an empty PIN.
    if (pin == nullptr && length > 0) return CKR_ARGUMENTS_BAD;
    if (length > kMaxLoginPin) return CKR_PIN_LEN_RANGE;
    if (user == CKU_SO) {
        // The SO may not log in beside read-only sessions. The counts differ exactly when one
        // exists: 3 sessions with 2 read-write means one is read-only.
        if (token.info.ulSessionCount != token.info.ulRwSessionCount) return CKR_SESSION_READ_ONLY_EXISTS;
        if (token.login == kLoginUser) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    } else if (user == CKU_USER) {
        // A refresh that failed (a core result or a CKR code) tells nothing of the PIN: a device error.
        if (token.refresh_info() != CKR_OK) return CKR_DEVICE_ERROR;
        // The flag is set by token_init_pin, so after a format the user cannot log in until the SO
        // has set a PIN. The refresh above has to come first, because the cached flags may be
        // stale.
        if (!(token.info.flags & CKF_USER_PIN_INITIALIZED)) return CKR_USER_PIN_NOT_INITIALIZED;
        if (token.login == kLoginSo) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    }
    std::string text = pin_text(pin, length, kLoginPinBuffer);
    token.connect_if_needed();
    DEVINFO record{};
    ULONG caps = 0, caps2 = 0;
    if (VLF_GetDeviceCaps(token.device(), &record, &caps, &caps2) != SAR_OK) return CKR_DEVICE_ERROR;
    token.open_application();
    // A context-specific login proves the user again.
    const ULONG pin_type = user == CKU_SO ? ADMIN_TYPE : USER_TYPE;
    // The core counts this process among the token's logins with the verification.
    CK_RV rv = CKR_OK;
    if ((caps2 & 0x2) && length == 0) {
        rv = finger_login(token, pin_type);
        // The fingerprint path never calls SKF_VerifyPIN, so the login is counted explicitly. If
        // the counting fails the login fails too, and token.login stays unchanged.
        if (rv == CKR_OK && skf::count_application_login(token.application()) != SAR_OK) rv = CKR_FUNCTION_FAILED;
    } else {
        ULONG remaining = 0;
        ULONG result = SKF_VerifyPIN(token.application(), pin_type, text_of(text), &remaining);
        rv = result == SAR_OK ? CKR_OK : pin_failure(result, remaining);
    }
    token.mark_info_stale();  // the PIN counters have changed
    if (rv != CKR_OK) return rv;
    // A context-specific login leaves token.login alone; the sessions are then given the state
    // they already had.
    if (user != CKU_CONTEXT_SPECIFIC) token.login = static_cast<int>(user);
    sessions.apply_login_state(token.instance(), token.login);
    return CKR_OK;
}

// The given session's state decides whether there is a login to end, but the effect covers the
// token: the session manager passes the resulting login state on for the whole token instance.
CK_RV token_logout(pkcs11_token& token, pkcs11_session_mgr& sessions, const pkcs11_session& session) {
    if (session.state == CKS_RO_PUBLIC_SESSION || session.state == CKS_RW_PUBLIC_SESSION)
        return CKR_USER_NOT_LOGGED_IN;
    const CK_RV rv = token.logout_effect();
    sessions.apply_login_state(token.instance(), token.login);
    return rv;
}

CK_RV token_init_pin(pkcs11_token& token, const CK_UTF8CHAR* pin, CK_ULONG length) {
    if (pin == nullptr && length > 0) return CKR_ARGUMENTS_BAD;
    if (length >= kPinBuffer) return CKR_PIN_LEN_RANGE;
    std::string text = pin_text(pin, length, kPinBuffer);
    token.open_application();
    ULONG rc = SKF_UnloadUPIN(token.application(), text_of(text));
    if (rc != SAR_OK) return rc;
    token.connect_if_needed();
    // The OEM block is read, changed in one byte and written back whole, so its other bytes
    // survive. format_token resets the same byte to 0.
    BYTE oem[kOemSize] = {};
    ULONG oem_length = kOemSize;
    rc = VLF_ReadOemInfo(token.device(), 0, kOemSize, oem, &oem_length);
    if (rc != SAR_OK) return rc;
    oem[1] = 1;
    rc = VLF_WriteOemInfo(token.device(), 0, kOemSize, oem);
    // The cached flag follows only a successful write, so it does not run ahead of what the token
    // has stored.
    if (rc == SAR_OK) token.set_flag(CKF_USER_PIN_INITIALIZED, true);
    token.mark_info_stale();
    return rc;
}

CK_RV token_set_pin(pkcs11_token& token, const pkcs11_session& session, const CK_UTF8CHAR* old_pin,
                    CK_ULONG old_length, const CK_UTF8CHAR* new_pin, CK_ULONG new_length) {
    // The session's state picks the PIN: a read-write SO session changes the SO PIN, a read-write
    // public or user session the user PIN. Read-only sessions are refused.
    ULONG pin_type = USER_TYPE;
    if (session.state == CKS_RW_SO_FUNCTIONS)
        pin_type = ADMIN_TYPE;
    else if (session.state != CKS_RW_PUBLIC_SESSION && session.state != CKS_RW_USER_FUNCTIONS)
        return CKR_SESSION_READ_ONLY;
    // Both PINs must have 4 to 16 bytes. This runs before the null check, so a null PIN of length
    // 0 gives CKR_PIN_LEN_RANGE.
    auto in_range = [](CK_ULONG n) { return n >= 4 && n <= kMaxLoginPin; };
    if (!in_range(old_length) || !in_range(new_length)) return CKR_PIN_LEN_RANGE;
    if (old_pin == nullptr || new_pin == nullptr) return CKR_ARGUMENTS_BAD;
    std::string old_text = pin_text(old_pin, old_length, kPinBuffer);
    std::string new_text = pin_text(new_pin, new_length, kPinBuffer);
    token.open_application();
    // The verification inside the change is counted among the token's logins (either PIN) until
    // the logout, the last session's close or C_Finalize; a change of the SO PIN leaves the SO
    // logged in.
    ULONG retries = 0;
    const ULONG rc = SKF_ChangePIN(token.application(), pin_type, text_of(old_text), text_of(new_text), &retries);
    token.mark_info_stale();
    // Whatever the core's reason, the caller sees CKR_PIN_INCORRECT. The info was marked stale
    // before this, since a failed change can also use up a try.
    if (rc != SAR_OK) return CKR_PIN_INCORRECT;
    if (pin_type == ADMIN_TYPE) token.login = kLoginSo;
    return CKR_OK;
}

// The new PIN is held to the login maximum of 16, while the SO PIN only has to fit its buffer, so
// up to 63 bytes. Neither pointer may be null, even with length 0.
CK_RV token_unblock_user_pin(pkcs11_token& token, const CK_UTF8CHAR* so_pin, CK_ULONG so_length,
                             const CK_UTF8CHAR* new_pin, CK_ULONG new_length) {
    if (new_length > kMaxLoginPin || so_length >= kPinBuffer) return CKR_PIN_LEN_RANGE;
    if (so_pin == nullptr || new_pin == nullptr) return CKR_ARGUMENTS_BAD;
    std::string so_text = pin_text(so_pin, so_length, kPinBuffer);
    std::string new_text = pin_text(new_pin, new_length, kPinBuffer);
    token.open_application();
    ULONG retries = 0;
    ULONG rc = SKF_UnblockPIN(token.application(), text_of(so_text), text_of(new_text), &retries);
    token.mark_info_stale();
    return rc == SAR_OK ? CKR_OK : CKR_PIN_INCORRECT;
}

CK_RV token_remote_unblock(pkcs11_token& token, const CK_BYTE* data, CK_ULONG length) {
    if (data == nullptr) return CKR_ARGUMENTS_BAD;
    // CK_ULONG can be 64 bits wide while the core takes a 32-bit length; refusing larger values
    // keeps the cast below from cutting the length short.
    if (length > UINT32_MAX) return CKR_ARGUMENTS_BAD;
    token.open_application();
    ULONG retries = 0;
    ULONG rc = SKF_RemoteUnblockPIN(token.application(), const_cast<CK_BYTE*>(data), static_cast<ULONG>(length),
                                    &retries);
    token.mark_info_stale();
    return rc == SAR_OK ? CKR_OK : CKR_PIN_INCORRECT;
}

// Reads the try counters of one PIN and copies the derived conditions into the token's cached
// flags. A null info succeeds without asking the core.
CK_RV token_user_info(pkcs11_token& token, CK_ULONG user, pkcs11_user_info* info) {
    if (info == nullptr) return CKR_OK;
    // The number goes to the core as its PIN type, so only the SO and the user PIN are accepted; a
    // context-specific user is refused.
    if (user > USER_TYPE) return CKR_USER_TYPE_INVALID;
    token.open_application();
    ULONG maximum = 0, remaining = 0;
    BOOL is_default = FALSE;
    if (SKF_GetPINInfo(token.application(), static_cast<ULONG>(user), &maximum, &remaining, &is_default) != SAR_OK)
        return CKR_DEVICE_ERROR;
    info->remaining = remaining;
    info->maximum = maximum;
    // With a maximum of 10, 1 try left gives low 1, final 1, locked 0; 0 left gives low 1, final
    // 0, locked 1; 10 left gives 0 for all three.
    info->count_low = remaining < maximum;
    info->final_try = remaining == 1;
    info->locked = remaining == 0;
    info->default_pin = is_default ? 1 : 0;
    const bool so = user == ADMIN_TYPE;
    // Each flag is written with its current value, true or false, so a PIN that has recovered its
    // tries loses the old warnings.
    token.set_flag(so ? CKF_SO_PIN_COUNT_LOW : CKF_USER_PIN_COUNT_LOW, info->count_low);
    token.set_flag(so ? CKF_SO_PIN_FINAL_TRY : CKF_USER_PIN_FINAL_TRY, info->final_try);
    token.set_flag(so ? CKF_SO_PIN_LOCKED : CKF_USER_PIN_LOCKED, info->locked);
    return CKR_OK;
}

// Ends the login on this side first, then clears the core's security state. Only the core's result
// is returned, and no session manager is involved, so session states are not updated here.
CK_RV token_force_logout(pkcs11_token& token) {
    token.logout_effect();
    token.open_application();
    return SKF_ClearSecureState(token.application());
}

}  // namespace pkcs11
