// PIN and device-authentication exports: log in to an application, change and unblock PINs,
// report the PIN counters, and authenticate the device.
#include <cstring>

#include "skf/commands/cmd_app_file.h"
#include "skf/commands/cmd_dev_pin.h"
#include "skf/crypto/pin_cryptogram.h"
#include "skf/device/card_hold.h"
#include "skf/device/kept_card_guard.h"
#include "skf/device/login_counts.h"
#include "skf/exports/container_cache.h"
#include "skf/exports/export_support.h"
#include "skf/exports/finger_exports.h"
#include "skf/exports/token_api.h"
#include "skf/frame/core_profile.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/status_word.h"

using namespace skf;

namespace {

// Logs in to applications, changes and unblocks PINs and authenticates the device, turning the
// token's answers into SAR codes and tries left. A PIN command that needs a challenge runs under a
// card hold that spans the random fetch and the command, which with_challenge pairs up. Two
// exchanges stretch over separate exports instead: SKF_DevAuth answers the challenge of
// SKF_GenRandom, and SKF_RemoteUnblockPIN follows SKF_GenRemoteUnblockRequest. These take
// kept_card_guard where the others take export_guard.
constexpr ULONG kChallengeRandom = 8;
// Size of the local random buffer and an exclusive limit for the caller: 31 bytes are accepted, 32
// are refused.
constexpr ULONG kRemoteRequestLimit = 32;

bool valid_pin_type(ULONG type) { return type == ADMIN_TYPE || type == USER_TYPE; }

// Null and empty count alike as no PIN, which is how SKF_VerifyPIN and SKF_UnblockPIN choose
// between the PIN and the fingerprint way.
bool has_text(const char* text) { return text != nullptr && text[0] != '\0'; }

// A fresh challenge block: 8 random bytes from the token, then 8 zero bytes.
int32_t fetch_challenge(device_base* device, uint8_t block[16]) {
    uint8_t random[kChallengeRandom] = {};
    int32_t rc = cmd_GenRandom(device, random, kChallengeRandom);
    // The block is written only on success, so callers must check the result before they use it.
    if (rc == 0) make_challenge_block(random, block);
    return rc;
}

// Result of a failed PIN command: 63Cx gives the tries left, other words the mapping.
uint32_t pin_failure(ULONG* retry_count) { return pin_status_result(last_status_word, retry_count); }

// A fresh challenge and the PIN command that uses it (under the caller's hold of the card): the
// challenge's failure by the command mapping, the PIN command's by the PIN rule.
template <class Command>
uint32_t with_challenge(device_base* device, ULONG* retry_count, Command command) {
    uint8_t challenge[16];
    int32_t rc = fetch_challenge(device, challenge);
    // No PIN command has been sent at this point, so the retry count is left alone.
    if (rc != 0) return command_result(rc);
    rc = command(challenge);
    return rc == 0 ? SAR_OK : pin_failure(retry_count);
}

// Lookup, PIN type check, challenge and VerifyPin, under the caller's hold of the export lock.
uint32_t verify_pin_locked(HAPPLICATION handle, ULONG type, const char* pin, ULONG* retry_count) {
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(handle, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (!valid_pin_type(type)) return SAR_INVALIDPARAMERR;
    // Held from before the challenge until VerifyPin has answered, so that no other user of the
    // card can ask for a new random in between and outdate the challenge.
    card_hold hold(dev->transport);
    if (!hold.held()) return SAR_FAIL;
    return counted_verification(dev, app, [&] {
        return with_challenge(dev->transport, retry_count, [&](const uint8_t* challenge) {
            return cmd_VerifyPin(dev->transport, challenge, type, app->app_id, pin);
        });
    });
}

// Device-authentication answers: 63Cx gives the tries left (never 0 for none left).
uint32_t dev_auth_failure() { return retry_status_result(last_status_word); }

}  // namespace

SUITE_EXPORT ULONG SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen) {
    kept_card_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    if (dev == nullptr || pbAuthData == nullptr || !dev->is_connected()) return SAR_INVALIDPARAMERR;
    // The answer goes in the transaction SKF_GenRandom kept; a challenge whose transaction ended
    // before (its bound, another command) may have been replaced: refused unsent, no try spent.
    card_hold hold(dev->transport);
    if (!hold.held()) return SAR_FAIL;
    if (hold.challenge_lapsed()) return SAR_TIMEOUTERR;
    int32_t rc = cmd_DevAuth(dev->transport, 0, pbAuthData, ulLen);
    if (rc != 0) return dev_auth_failure();
    // Opens SKF_ChangeDevAuthKey, which refuses a device object without this mark.
    dev->authenticated = 1;
    return SAR_OK;
}

SUITE_EXPORT ULONG SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    // An unknown handle, a null key and a device not yet authenticated give the same code, and
    // nothing is sent.
    if (dev == nullptr || pbKeyValue == nullptr || !dev->authenticated) return SAR_INVALIDPARAMERR;
    int32_t rc = cmd_ChangeDevAuthKeyEx(dev->transport, pbKeyValue, ulKeyLen);
    return rc == 0 ? SAR_OK : dev_auth_failure();
}

SUITE_EXPORT ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount) {
    // Runs ahead of the checks, so even a call that is then refused empties the caches.
    clear_container_caches();
    {
        // The inner scope releases the guard before the fingerprint path starts. The handle and
        // the PIN type are checked here so that a bad call fails before a finger is asked for.
        export_guard lock;
        if (!lock.held()) return SAR_FAIL;
        if (lookup_application(hApplication, nullptr) == nullptr) return SAR_INVALIDHANDLEERR;
        if (!valid_pin_type(ulPINType)) return SAR_INVALIDPARAMERR;
        // A PIN with text takes the PIN path. Without one the profile decides: if finger_front is
        // off, the call still goes to VerifyPin, with a null pointer replaced so that the helper
        // gets a valid string.
        if (has_text(szPIN) || !kCoreProfile.finger_front)
            return verify_pin_locked(hApplication, ulPINType, szPIN ? szPIN : "", pulRetryCount);
    }
    // No PIN: fingerprint verification, whose polls run without the export lock; a success is
    // counted among the token's logins after it.
    const ULONG result = verify_pin_by_finger(hApplication, ulPINType, pulRetryCount);
    // Takes the handle and not an object pointer, because the lock was released after the first
    // lookup and the application may have gone since.
    return result == SAR_OK ? count_application_login(hApplication) : result;
}

SUITE_EXPORT ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                                 ULONG* pulRetryCount) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (!valid_pin_type(ulPINType) || szOldPin == nullptr || szNewPin == nullptr) return SAR_INVALIDPARAMERR;
    // Spans both the check of the old PIN and the change, so nothing comes between them.
    // verify_pin_locked takes a second hold on the same transport inside this one, so holds have
    // to nest.
    card_hold hold(dev->transport);
    if (!hold.held()) return SAR_FAIL;
    // A wrong old PIN ends the call here with its tries left, before any change command is sent. A
    // right one counts as a login, as in SKF_VerifyPIN.
    uint32_t result = verify_pin_locked(hApplication, ulPINType, szOldPin, pulRetryCount);
    if (result != SAR_OK) return result;
    // The first challenge was used up by VerifyPin, so the change fetches its own.
    return with_challenge(dev->transport, pulRetryCount, [&](const uint8_t* challenge) {
        return cmd_ChangePin(dev->transport, challenge, ulPINType, app->app_id, szOldPin, szNewPin);
    });
}

SUITE_EXPORT ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                                  ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (!valid_pin_type(ulPINType) || pulMaxRetryCount == nullptr || pulRemainRetryCount == nullptr)
        return SAR_INVALIDPARAMERR;
    // Filled locally first, so a failed command leaves the caller's variables as they were.
    ULONG max_retries = 0, remaining = 0, default_pin = 0;
    int32_t rc = cmd_GetPinInfo(dev->transport, ulPINType, app->app_id, &max_retries, &remaining, &default_pin);
    if (rc != 0) return command_result(rc);
    *pulMaxRetryCount = max_retries;
    *pulRemainRetryCount = remaining;
    // The default-PIN flag is optional, unlike the two counters, which must not be null.
    if (pbDefaultPin) *pbDefaultPin = static_cast<BOOL>(default_pin);
    return SAR_OK;
}

SUITE_EXPORT ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                                  ULONG* pulRetryCount) {
    // A new user PIN selects the PIN unblock; without one the call unblocks the fingerprint, after
    // an admin login if an admin PIN was given.
    if (has_text(szNewUserPIN)) {
        export_guard lock;
        if (!lock.held()) return SAR_FAIL;
        gm_sc_dev* dev = nullptr;
        gm_sc_app* app = lookup_application(hApplication, &dev);
        if (app == nullptr) return SAR_INVALIDHANDLEERR;
        // Only null is refused here; an empty admin PIN goes to the token, which judges it.
        if (szAdminPIN == nullptr) return SAR_INVALIDPARAMERR;
        card_hold hold(dev->transport);
        if (!hold.held()) return SAR_FAIL;
        // UnblockPin presents the admin PIN, so it runs through the same counting wrapper as a
        // VerifyPin.
        return counted_verification(dev, app, [&] {
            return with_challenge(dev->transport, pulRetryCount, [&](const uint8_t* challenge) {
                return cmd_UnblockPin(dev->transport, challenge, app->app_id, szAdminPIN, szNewUserPIN);
            });
        });
    }
    if (has_text(szAdminPIN)) {
        // Called with no lock held, since SKF_VerifyPIN takes its own. A failed admin login stops
        // the unblock and reports the tries left.
        ULONG result = SKF_VerifyPIN(hApplication, ADMIN_TYPE, szAdminPIN, pulRetryCount);
        if (result != SAR_OK) return result;
    }
    return SKF_UnblockFinger(hApplication, USER_TYPE);
}

SUITE_EXPORT ULONG SKF_GenRemoteUnblockRequest(HAPPLICATION hApplication, BYTE* pbRandom, ULONG ulRandomLen) {
    kept_card_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (pbRandom == nullptr || ulRandomLen >= kRemoteRequestLimit) return SAR_INVALIDPARAMERR;
    uint8_t random[kRemoteRequestLimit] = {};
    // Kept for a quick SKF_RemoteUnblockPIN, as SKF_GenRandom keeps its challenge.
    card_hold hold(dev->transport);
    if (!hold.held()) return SAR_FAIL;
    int32_t rc = cmd_GenUnblockChallenge(dev->transport, random, ulRandomLen);
    if (rc != 0) return command_result(rc);
    // Reached only after success; when the request fails, the hold ends with this function.
    hold.keep();
    std::memcpy(pbRandom, random, ulRandomLen);
    return SAR_OK;
}

SUITE_EXPORT ULONG SKF_RemoteUnblockPIN(HAPPLICATION hApplication, BYTE* pbUnblockData, ULONG ulUnblockDataLen,
                                        ULONG* pulRetryCount) {
    // The same guard as in SKF_GenRemoteUnblockRequest, so the card hold kept there can carry on
    // into this command, whose data answers that random.
    kept_card_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (pbUnblockData == nullptr) return SAR_INVALIDPARAMERR;
    card_hold hold(dev->transport);
    if (!hold.held()) return SAR_FAIL;
    int32_t rc = cmd_RemoteUnblockPin(dev->transport, app->app_id, pbUnblockData, ulUnblockDataLen);
    return rc == 0 ? SAR_OK : pin_failure(pulRetryCount);
}

SUITE_EXPORT ULONG SKF_ClearSecureState(HAPPLICATION hApplication) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    // An explicit clear, at once for every process; this process's login ends with it.
    const uint32_t result = command_result(cmd_ClearSecureState(dev->transport, app->app_id));
    // Runs whatever the token answered, so the host's login state ends even if the command failed;
    // the caller still gets the command's result. The clear has already been sent, so the callable
    // does nothing.
    end_login(dev, app, [] {});
    return result;
}

SUITE_EXPORT ULONG SKF_VerifyPinMS(HAPPLICATION hApplication, ULONG ulPINType, BYTE* pbPin, ULONG ulPinLen,
                                   ULONG* pulRetryCount) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    // The PIN comes as bytes with a length, so null is accepted together with length 0. The same
    // rule holds for the byte PINs of SKF_ChangePinMS and SKF_UnblockPinMS.
    if (!valid_pin_type(ulPINType) || (pbPin == nullptr && ulPinLen != 0)) return SAR_INVALIDPARAMERR;
    int32_t rc = cmd_VerifyPin_MS(dev->transport, ulPINType, app->app_id, pbPin, ulPinLen);
    return rc == 0 ? SAR_OK : pin_failure(pulRetryCount);
}

SUITE_EXPORT ULONG SKF_ChangePinMS(HAPPLICATION hApplication, ULONG ulPINType, BYTE* pbOldPin, ULONG ulOldPinLen,
                                   BYTE* pbNewPin, ULONG ulNewPinLen, ULONG* pulRetryCount) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (!valid_pin_type(ulPINType) || (pbOldPin == nullptr && ulOldPinLen != 0) ||
        (pbNewPin == nullptr && ulNewPinLen != 0))
        return SAR_INVALIDPARAMERR;
    // The new PIN is cut to 16 bytes, so 20 given bytes send the first 16; the old PIN goes in its
    // full length.
    int32_t rc = cmd_ChangePin_ms(dev->transport, ulPINType, app->app_id, pbOldPin, ulOldPinLen, pbNewPin,
                                  ulNewPinLen > 16 ? 16 : ulNewPinLen);
    return rc == 0 ? SAR_OK : pin_failure(pulRetryCount);
}

SUITE_EXPORT ULONG SKF_UnblockPinMS(HAPPLICATION hApplication, BYTE* pbAdminPin, ULONG ulAdminPinLen,
                                    LPSTR szNewUserPIN, ULONG* pulRetryCount) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if ((pbAdminPin == nullptr && ulAdminPinLen != 0) || szNewUserPIN == nullptr) return SAR_INVALIDPARAMERR;
    // Sixteen characters and a terminator. The array starts as zeros and strnlen stops at 16, so
    // the copy stays terminated for a longer PIN too.
    char new_pin[17] = {};
    std::memcpy(new_pin, szNewUserPIN, strnlen(szNewUserPIN, 16));
    int32_t rc = cmd_UnblockPin_MS(dev->transport, app->app_id, pbAdminPin, ulAdminPinLen, new_pin);
    std::memset(new_pin, 0, sizeof(new_pin));
    return rc == 0 ? SAR_OK : pin_failure(pulRetryCount);
}

SUITE_EXPORT ULONG SKF_UnloadUPIN(HAPPLICATION hApplication, LPSTR szPIN) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (szPIN == nullptr) return SAR_INVALIDPARAMERR;
    card_hold hold(dev->transport);
    if (!hold.held()) return SAR_FAIL;
    uint8_t challenge[16];
    int32_t rc = fetch_challenge(dev->transport, challenge);
    if (rc != 0) return command_result(rc);
    // Not sent through with_challenge, because this export has no retry count to fill: a failure
    // of the command is mapped in the same way as one of the challenge.
    return command_result(cmd_ReloadPin(dev->transport, challenge, app->app_id, szPIN));
}
