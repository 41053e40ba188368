// Fingerprint exports: the token's fingerprint store, enrolment, verification and their control.
#include <cstring>

#include "platform/clock.h"
#include "skf/commands/cmd_finger.h"
#include "skf/exports/export_support.h"
#include "skf/exports/finger_exports.h"
#include "skf/exports/token_api.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/named_mutex.h"
#include "skf/frame/status_word.h"

using namespace skf;

namespace {

constexpr uint32_t kSwNotReady = 0x6F0D;
// The answer for an operation still in progress: SKF_EnrollFinger returns it with the progress,
// and verify_pin_by_finger polls again when it sees it.
constexpr uint32_t kNotFinished = 0x0B000039;
constexpr uint32_t kFingerRecordMax = 512;
// Room for the record that finger_info discards; a longer record makes that query fail with
// SAR_BUFFER_TOO_SMALL.
constexpr ULONG kVerifyRecordRoom = 32;
constexpr ULONG kModeVerify = 0;
constexpr ULONG kModeTest = 1;
constexpr ULONG kStart = 1;
constexpr ULONG kStep = 0;

// Status word 6Fx8: enrolment not finished, x its progress.
bool is_enroll_progress(uint32_t sw) { return (sw & 0xFF0F) == 0x6F08; }

// One locked attempt of a start command; *not_ready tells that the sensor answered 6F0D.
template <class Send>
uint32_t start_attempt(HAPPLICATION handle, bool* not_ready, Send&& send) {
    // Lives until this function returns, so the pause in start_with_retry runs with the lock
    // released.
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(handle, &dev);
    *not_ready = false;
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    int32_t rc = send(dev, app);
    if (rc == 0) return SAR_OK;
    *not_ready = rc == kCmdStatusRefused && last_status_word == kSwNotReady;
    return command_result(rc);
}

// Start exports: a sensor that is not ready is asked again every 300 ms, without the export lock
// held between attempts, until the start limit.
template <class Send>
uint32_t start_with_retry(HAPPLICATION handle, Send&& send) {
    // Counts the pauses only, not the time the commands take. Attempts fall at 0, 300, up to 9900
    // and then 10200, where the limit is passed, so a sensor that stays unready gets 35 attempts.
    for (uint32_t waited = 0;; waited += kFingerStartRetryMs) {
        bool not_ready = false;
        // The handle is looked up afresh in each attempt, because the application may have been
        // closed during the pause.
        uint32_t result = start_attempt(handle, &not_ready, send);
        if (!not_ready || waited >= kFingerStartLimitMs) return result;
        sleep_ms(kFingerStartRetryMs);
    }
}

// Keeps the fourth information value as the tries left and drops the rest. tries_left is not
// written on failure.
uint32_t finger_info(HAPPLICATION handle, ULONG type, ULONG* tries_left) {
    ULONG v0 = 0, v1 = 0, v2 = 0, v3 = 0;
    BYTE record[kVerifyRecordRoom];
    ULONG record_length = sizeof(record);
    uint32_t result = SKF_GetFingerInfo(handle, type, &v0, &v1, &v2, &v3, record, &record_length);
    if (result == SAR_OK) *tries_left = v3;
    return result;
}

}  // namespace

namespace skf {

// Takes no lock itself; each export it calls takes its own, so other callers can get in between
// polls. tries_left is written only after a failed verification whose follow-up query succeeded,
// not for a type already locked at the start or after a time-out.
uint32_t verify_pin_by_finger(HAPPLICATION application, ULONG pin_type, ULONG* tries_left) {
    ULONG left = 0;
    uint32_t result = finger_info(application, pin_type, &left);
    if (result != SAR_OK) return result;
    if (left == 0) return SAR_PIN_LOCKED;
    result = SKF_VerifyFingerInit(application, pin_type);
    if (result != SAR_OK) return result;
    // Taken after the start has succeeded, so waiting for the sensor to become ready does not use
    // up the user's time.
    const uint64_t start = platform::CurrentClock()->TickMs();
    for (;;) {
        ULONG finger = 0, poll_tries = 0;
        result = SKF_VerifyFinger(application, pin_type, &finger, &poll_tries);
        if (result != kNotFinished) break;
        // Tested after a poll, so at least one poll is made. The result of the cancel is ignored
        // and the time-out is reported either way.
        if (platform::CurrentClock()->TickMs() - start >= kFingerWaitLimitMs) {
            SKF_CancelEnrollFinger(application);
            return SAR_TIMEOUTERR;
        }
        sleep_ms(kFingerPollMs);
    }
    if (result == SAR_OK) return SAR_OK;
    // The count is read again from the token rather than taken from the poll. If this query fails,
    // its error replaces the verification's.
    uint32_t info = finger_info(application, pin_type, &left);
    if (info != SAR_OK) return info;
    if (tries_left) *tries_left = left;
    // A failure that used up the last try is reported as locked instead of as a plain mismatch.
    return left == 0 ? SAR_PIN_LOCKED : result;
}

}  // namespace skf

// Only the low byte of each setting is sent: 0x1FF goes out as 0xFF.
SUITE_EXPORT ULONG SKF_InitializeFinger(HAPPLICATION hApplication, ULONG ulSetting1, ULONG ulSetting2,
                                        ULONG ulSetting3, ULONG ulSetting4) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    return command_result(cmd_CreateFingerPrintRecord(dev->transport, app->app_id, 0, 0, ulSetting1 & 0xFF,
                                                      ulSetting2 & 0xFF, ulSetting3 & 0xFF, ulSetting4 & 0xFF));
}

// Must not take the lock here, since start_attempt takes it for each try. Progress is then fetched
// with SKF_EnrollFinger, which sends the same command as a step.
SUITE_EXPORT ULONG SKF_EnrollFingerInit(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulFingerId) {
    return start_with_retry(hApplication, [&](gm_sc_dev* dev, gm_sc_app* app) {
        return cmd_EnrollFingerPrint(dev->transport, app->app_id, ulPINType, ulFingerId, kStart);
    });
}

// One step per call: the caller repeats it while it answers kNotFinished. pulProgress is written
// only with that answer, not on completion.
SUITE_EXPORT ULONG SKF_EnrollFinger(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulFingerId, ULONG* pulProgress) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    int32_t rc = cmd_EnrollFingerPrint(dev->transport, app->app_id, ulPINType, ulFingerId, kStep);
    if (rc == 0) return SAR_OK;
    if (rc == kCmdStatusRefused && is_enroll_progress(last_status_word)) {
        // The progress is the second-lowest hex digit: 0x6F38 gives 3.
        if (pulProgress) *pulProgress = (last_status_word >> 4) & 0x0F;
        return kNotFinished;
    }
    return command_result(rc);
}

// Uses the same retry as enrolment; the null pointers show that a start expects no finger number
// or other output.
SUITE_EXPORT ULONG SKF_VerifyFingerInit(HAPPLICATION hApplication, ULONG ulPINType) {
    return start_with_retry(hApplication, [&](gm_sc_dev* dev, gm_sc_app* app) {
        return cmd_VerifyFingerPrint(dev->transport, app->app_id, ulPINType, kStart, kModeVerify, nullptr, nullptr,
                                     nullptr, nullptr);
    });
}

// A single poll, which does not wait or repeat by itself. The finger number is handed over only on
// success.
SUITE_EXPORT ULONG SKF_VerifyFinger(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulFingerId,
                                    ULONG* pulRetryCount) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    BYTE finger = 0;
    int32_t rc = cmd_VerifyFingerPrint(dev->transport, app->app_id, ulPINType, kStep, kModeVerify, &finger, nullptr,
                                       nullptr, nullptr);
    if (rc == 0) {
        if (pulFingerId) *pulFingerId = finger;
        return SAR_OK;
    }
    // A refusal is mapped as a PIN status, which can also fill the retry count; other failures
    // take the general mapping.
    if (rc == kCmdStatusRefused) return pin_status_result(last_status_word, pulRetryCount);
    return command_result(rc);
}

// The same step command in test mode. Refusals go through the general mapping, so no retry count
// is reported.
SUITE_EXPORT ULONG SKF_TestFinger(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulFingerId) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    BYTE finger = 0;
    int32_t rc = cmd_VerifyFingerPrint(dev->transport, app->app_id, ulPINType, kStep, kModeTest, &finger, nullptr,
                                       nullptr, nullptr);
    if (rc != 0) return command_result(rc);
    if (pulFingerId) *pulFingerId = finger;
    return SAR_OK;
}

SUITE_EXPORT ULONG SKF_DeleteFinger(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulFingerId) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    return command_result(cmd_DeleteFingerPrint(dev->transport, app->app_id, ulPINType, ulFingerId));
}

// The four values and the record length are required, while pbRecord may be null.
SUITE_EXPORT ULONG SKF_GetFingerInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulInfo0, ULONG* pulInfo1,
                                     ULONG* pulInfo2, ULONG* pulInfo3, BYTE* pbRecord, ULONG* pulRecordLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (!pulInfo0 || !pulInfo1 || !pulInfo2 || !pulInfo3 || !pulRecordLen) return SAR_INVALIDPARAMERR;
    ULONG v[4] = {};
    BYTE record[kFingerRecordMax];
    ULONG length = sizeof(record);
    int32_t rc = cmd_GetFingerPrintInfo(dev->transport, app->app_id, ulPINType, &v[0], &v[1], &v[2], &v[3], record,
                                        &length);
    if (rc != 0) return command_result(rc);
    // The length test applies even when pbRecord is null: with *pulRecordLen 0, a 20-byte record
    // answers SAR_BUFFER_TOO_SMALL and 20. The four values are not written in that case.
    if (*pulRecordLen < length) {
        *pulRecordLen = length;
        return SAR_BUFFER_TOO_SMALL;
    }
    *pulInfo0 = v[0];
    *pulInfo1 = v[1];
    *pulInfo2 = v[2];
    *pulInfo3 = v[3];
    *pulRecordLen = length;
    if (pbRecord && length) std::memcpy(pbRecord, record, length);
    return SAR_OK;
}

SUITE_EXPORT ULONG SKF_CleanAllFingers(DEVHANDLE hDev) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    // An unknown device answers SAR_INVALIDPARAMERR, unlike the application exports, which answer
    // SAR_INVALIDHANDLEERR.
    if (dev == nullptr) return SAR_INVALIDPARAMERR;
    return command_result(cmd_CleanFingerPrint(dev->transport));
}

SUITE_EXPORT ULONG SKF_UnblockFinger(HAPPLICATION hApplication, ULONG ulPINType) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    return command_result(cmd_UnblockFingerPrint(dev->transport, app->app_id, ulPINType));
}

SUITE_EXPORT ULONG SKF_EnableFinger(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulEnable) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    // Only exactly 1 selects 2; 0 and every other value select 3.
    return command_result(
        cmd_EnableDisableFingerPrintCFG(dev->transport, app->app_id, ulPINType, ulEnable == 1 ? 2 : 3));
}

// The application serves only to find the device: the command names no application or PIN type. It
// also ends a verification, as verify_pin_by_finger does on time-out.
SUITE_EXPORT ULONG SKF_CancelEnrollFinger(HAPPLICATION hApplication) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    return command_result(cmd_EnrollVerifyCancel(dev->transport));
}
