// This build's application exports: a creation that first deletes every application of the token,
// and the update of an existing application's record.
#include <cstring>
#include <new>
#include <vector>

#include "skf/exports/core_bodies.h"
#include "skf/exports/export_support.h"
#include "skf/exports/token_api.h"
#include "skf/frame/byte_order.h"
#include "skf/frame/export_lock.h"
#include "skf/include/tokensuite/skf.h"
#include "skf_hid/commands/cmd_update_application.h"
#include "skf_hid/commands/hid_apdu_builder.h"
#include "skf_hid/exports/customer_exports.h"

using namespace skf;

namespace {

constexpr ULONG kAppListArea = 1024;
constexpr ULONG kOpenAnswerSize = 10;

// Deletes every application of the token; the first failure ends it.
ULONG delete_every_application(DEVHANDLE hDev) {
    // The extra zero byte lies beyond the size passed to the enumeration, so the last name stays
    // terminated even if the whole area is filled.
    char list[kAppListArea + 1] = {};
    ULONG size = kAppListArea;
    ULONG rc = SKF_EnumApplication(hDev, list, &size);
    if (rc != SAR_OK) return rc;
    const char* end = list + (size < kAppListArea ? size : kAppListArea);
    // The list holds names one after another, each ended by a zero byte; an empty name closes it.
    // For "A", "B" the walk stops at offsets 0 and 2, then meets the empty name at 4. An empty
    // list counts as success.
    for (const char* name = list; name < end && *name != '\0'; name += std::strlen(name) + 1) {
        rc = SKF_DeleteApplication(hDev, const_cast<char*>(name));
        if (rc != SAR_OK) return rc;
    }
    return SAR_OK;
}

// Opens the named application to learn its ID, sends the new record to that ID, and registers a
// handle from the same open answer. The output handle is written only after both commands succeed.
ULONG update_application(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                         LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                         HAPPLICATION* phApplication) {
    // Held from the device lookup to the registration of the handle, so the device is looked up
    // and used under one lock.
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_connected_device(hDev);
    if (dev == nullptr || !is_valid_rights(dwCreateFileRights)) return SAR_INVALIDPARAMERR;
    if (szAppName == nullptr || szAppName[0] == '\0' || phApplication == nullptr) return SAR_INVALIDPARAMERR;
    std::vector<BYTE> record = hid_apdu_builder::application_record(
        szAppName, szAdminPin, dwAdminPinRetryCount, szUserPin, dwUserPinRetryCount, dwCreateFileRights);
    BYTE answer[kOpenAnswerSize] = {};
    ULONG length = sizeof(answer);
    int32_t rc = cmd_OpenApplicationAnswer(dev->transport, szAppName, answer, &length);
    // The ID occupies bytes 8 and 9, so a shorter answer cannot supply it. The value -1 keeps this
    // case apart from a command's positive result and also prevents the update from being sent.
    if (rc == 0 && length < kOpenAnswerSize) rc = -1;
    if (rc == 0)
        rc = cmd_UpdateApplication(dev->transport, load_be16(answer + 8), record.data(),
                                   static_cast<ULONG>(record.size()));
    // The record was built from both PINs, so it is zeroed ahead of the error returns below.
    std::memset(record.data(), 0, record.size());
    if (rc < 0) return SAR_FAIL;  // an answer without the application ID
    if (rc != 0) return command_result(rc);
    *phApplication = handle_of(dev->add_application(answer, szAppName)->value);
    return SAR_OK;
}

}  // namespace

SUITE_EXPORT ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                         LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                         HAPPLICATION* phApplication) {
    try {
        export_guard lock;  // over the deletions and the creation together
        if (!lock.held()) return SAR_FAIL;
        // Deletions are not undone: if one fails, or the creation after them does, the
        // applications already deleted stay gone.
        const ULONG rc = delete_every_application(hDev);
        if (rc != SAR_OK) return rc;
        return create_application_body(hDev, szAppName, szAdminPin, dwAdminPinRetryCount, szUserPin,
                                       dwUserPinRetryCount, dwCreateFileRights, phApplication);
    } catch (...) {
        return SAR_FAIL;
    }
}

// Keeps C++ exceptions, such as a failed allocation of the record, from crossing the C interface.
SUITE_EXPORT ULONG SKF_UpdateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                         LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                         HAPPLICATION* phApplication) {
    try {
        return update_application(hDev, szAppName, szAdminPin, dwAdminPinRetryCount, szUserPin, dwUserPinRetryCount,
                                  dwCreateFileRights, phApplication);
    } catch (...) {
        return SAR_FAIL;
    }
}
