// Application exports: create, list, open, close and delete the applications of a token.
#include <cstring>

#include "skf/commands/cmd_app_file.h"
#include "skf/device/login_counts.h"
#include "skf/exports/core_bodies.h"
#include "skf/exports/export_support.h"
#include "skf/exports/name_list.h"
#include "skf/exports/token_api.h"
#include "skf/frame/byte_order.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/status_word.h"

using namespace skf;

namespace {

// The sum of what fill_app_record lays out: 32 + 16 + 4 + 16 + 4 + 4 = 76, and the four zero bytes
// that end it.
constexpr uint32_t kAppRecordSize = 80;
// The same record with the four one-byte attributes of VLF_CreateApplicationEx behind it, at
// offsets 80 to 83.
constexpr uint32_t kAppRecordExSize = 84;
constexpr uint32_t kAppNameField = 32;
constexpr uint32_t kPinField = 16;
constexpr uint32_t kAppListArea = 1024;
constexpr uint32_t kFingerCap = 2;
constexpr ULONG kAllFingers = 255;

// Copies at most size bytes and writes no terminator, so a 20-character PIN is cut to its first 16
// and fills the field. A null text leaves the field alone; the zeros behind a short text are those
// the caller put there.
void put_text(uint8_t* field, uint32_t size, const char* text) {
    if (text) std::memcpy(field, text, strnlen(text, size));
}

// Name (32), administrator PIN (16), its retry count (BE), user PIN (16), its retry count (BE),
// rights (LE), four zero bytes.
void fill_app_record(uint8_t* record, const char* name, const char* admin_pin, uint32_t admin_retries,
                     const char* user_pin, uint32_t user_retries, uint32_t rights) {
    // Needs at least kAppRecordSize zeroed bytes, since the last four and the tails of short texts
    // are not written here.
    uint8_t* p = record;
    put_text(p, kAppNameField, name);
    p += kAppNameField;
    put_text(p, kPinField, admin_pin);
    p += kPinField;
    store_be32(admin_retries, p);
    p += 4;
    put_text(p, kPinField, user_pin);
    p += kPinField;
    store_be32(user_retries, p);
    p += 4;
    // The byte order changes inside the record: a retry count of 10 goes out as 00 00 00 0A, but
    // rights of 16 as 10 00 00 00.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(rights >> (8 * i));
}

// Opens the named application and adds its object; the handle goes to *out.
uint32_t open_and_add(gm_sc_dev* dev, const char* name, HAPPLICATION* out) {
    uint8_t reply[kOpenApplicationReplySize] = {};
    int32_t rc = cmd_OpenApplication(dev->transport, name, reply, sizeof(reply));
    if (rc != 0) return command_result(rc);
    // The object is made from the token's reply, so it comes after the command has succeeded; on
    // failure nothing is added and *out keeps its value.
    gm_sc_app* app = dev->add_application(reply, name);
    settle_owed_clear(dev, app);
    *out = handle_of(app->value);
    return SAR_OK;
}

}  // namespace

// Two token commands in a row: create, then open through open_and_add for the handle. An error
// from the second leaves the application created on the token, where SKF_OpenApplication can still
// be tried on it.
ULONG skf::create_application_body(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                   LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                   HAPPLICATION* phApplication) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_connected_device(hDev);
    if (dev == nullptr) return SAR_INVALIDPARAMERR;
    if (!is_valid_rights(dwCreateFileRights)) return SAR_INVALIDPARAMERR;
    if (szAppName == nullptr || szAppName[0] == '\0' || phApplication == nullptr) return SAR_INVALIDPARAMERR;
    uint8_t record[kAppRecordSize] = {};
    fill_app_record(record, szAppName, szAdminPin, dwAdminPinRetryCount, szUserPin, dwUserPinRetryCount,
                    dwCreateFileRights);
    int32_t rc = cmd_CreateApplication(dev->transport, record, sizeof(record));
    // Stands before the error test so that both outcomes pass it: the record holds both PINs.
    std::memset(record, 0, sizeof(record));
    if (rc != 0) return command_result(rc);
    return open_and_add(dev, szAppName, phApplication);
}

SUITE_EXPORT ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_connected_device(hDev);
    if (dev == nullptr || pulSize == nullptr) return SAR_INVALIDPARAMERR;
    // answer_name_list gets the command as a lambda over a buffer and its length. The lambda
    // captures dev by reference and so must not outlive this call.
    return answer_name_list(
        dev->transport, kAppListArea, kAppListArea,
        [&](BYTE* out, ULONG* length) { return cmd_EnumApplication(dev->transport, out, length); }, szAppName,
        pulSize);
}

SUITE_EXPORT ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_connected_device(hDev);
    if (dev == nullptr || szAppName == nullptr || szAppName[0] == '\0' || phApplication == nullptr)
        return SAR_INVALIDPARAMERR;
    return open_and_add(dev, szAppName, phApplication);
}

SUITE_EXPORT ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    // The token's close clears its security state: it is sent only when no other login is counted.
    int32_t rc = 0;
    // rc stays 0 when end_login does not run the lambda, and the object is then removed without a
    // close having been sent. On card_busy the object is kept, so the handle can be closed again
    // later.
    if (end_login(dev, app, [&] { rc = cmd_CloseApplication(dev->transport, app->app_id); }) == login_end::card_busy)
        return SAR_TIMEOUTERR;
    // A refused close also returns before the removal, which leaves the handle valid.
    if (rc != 0) return command_result(rc);
    dev->remove_application(app);
    return SAR_OK;
}

// Device authentication is checked before anything is deleted, the fingerprints included.
SUITE_EXPORT ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
    // The nested exports below take this guard again, so it has to be one that the holding thread
    // can enter twice.
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_connected_device(hDev);
    if (dev == nullptr || szAppName == nullptr || szAppName[0] == '\0') return SAR_INVALIDPARAMERR;
    if (!dev->authenticated) return SAR_INVALIDHANDLEERR;
    DEVINFO info;
    ULONG caps = 0, caps2 = 0;
    ULONG rc = VLF_GetDeviceCaps(hDev, &info, &caps, &caps2);
    if (rc != SAR_OK) return rc;
    // The capability word at offset 226 of the device record (the second output) marks fingerprints.
    if (caps2 & kFingerCap) {
        // The fingerprint calls work on an application handle, so the application is opened for
        // them and closed again before it is deleted. Their results and that of the close are not
        // tested: only a failed open ends the deletion here.
        HAPPLICATION app = nullptr;
        rc = SKF_OpenApplication(hDev, szAppName, &app);
        if (rc != SAR_OK) return rc;
        SKF_DeleteFinger(app, USER_TYPE, kAllFingers);
        SKF_DeleteFinger(app, ADMIN_TYPE, kAllFingers);
        SKF_CloseApplication(app);
    }
    // The nested calls may not have left the device in place.
    dev = lookup_connected_device(hDev);
    if (dev == nullptr) return SAR_INVALIDPARAMERR;
    int32_t cmd = cmd_DeleteApplication(dev->transport, szAppName);
    if (cmd != 0) return command_result(cmd);
    // Host objects go only after the token has deleted the application; after a refusal the open
    // handles remain.
    dev->remove_applications_named(szAppName);
    return SAR_OK;
}

SUITE_EXPORT ULONG SKF_GetApplicationInfoEx(HAPPLICATION hApplication, BYTE* pbInfo0, BYTE* pbInfo1, BYTE* pbInfo2,
                                            BYTE* pbInfo3, ULONG* pulInfo4) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    // Tested after the handle, so a bad handle is answered with SAR_INVALIDHANDLEERR even when a
    // pointer is null too.
    if (!pbInfo0 || !pbInfo1 || !pbInfo2 || !pbInfo3 || !pulInfo4) return SAR_INVALIDPARAMERR;
    uint8_t reply[kAppExtendedInfoSize] = {};
    const ULONG capacity = sizeof(reply);
    int32_t rc = cmd_GetAppExtenedInfo(dev->transport, app->app_id, reply, &capacity);
    if (rc != 0) return command_result(rc);
    *pbInfo0 = reply[0];
    *pbInfo1 = reply[1];
    *pbInfo2 = reply[2];
    *pbInfo3 = reply[3];
    // Bytes 4 to 7 are copied as they come, with no swap: 01 00 00 00 reads as 1 on a
    // little-endian host.
    std::memcpy(pulInfo4, reply + 4, 4);
    return SAR_OK;
}

SUITE_EXPORT ULONG VLF_CreateApplicationEx(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                           LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                           ULONG ulAttr1, ULONG ulAttr2, ULONG ulAttr3, ULONG ulAttr4,
                                           HAPPLICATION* phApplication) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_connected_device(hDev);
    if (dev == nullptr || !dev->authenticated) return SAR_INVALIDPARAMERR;
    if (szAppName == nullptr || szAppName[0] == '\0' || phApplication == nullptr) return SAR_INVALIDPARAMERR;
    uint8_t record[kAppRecordExSize] = {};
    fill_app_record(record, szAppName, szAdminPin, dwAdminPinRetryCount, szUserPin, dwUserPinRetryCount,
                    dwCreateFileRights);
    const ULONG attrs[4] = {ulAttr1, ulAttr2, ulAttr3, ulAttr4};
    // Only the low byte of each attribute is sent: 0x102 becomes 02.
    for (int i = 0; i < 4; ++i) record[kAppRecordSize + i] = static_cast<uint8_t>(attrs[i]);
    int32_t rc = cmd_CreateApplication(dev->transport, record, sizeof(record));
    std::memset(record, 0, sizeof(record));
    if (rc != 0) return command_result(rc);
    return open_and_add(dev, szAppName, phApplication);
}

// The argument tests are left to VLF_CreateApplicationEx, which takes the guard a second time.
SUITE_EXPORT ULONG SKF_CreateApplicationEx(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                           LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                           ULONG ulAttr1, ULONG ulAttr2, ULONG ulAttr3, ULONG ulAttr4,
                                           HAPPLICATION* phApplication) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    return VLF_CreateApplicationEx(hDev, szAppName, szAdminPin, dwAdminPinRetryCount, szUserPin, dwUserPinRetryCount,
                                   dwCreateFileRights, ulAttr1, ulAttr2, ulAttr3, ulAttr4, phApplication);
}
