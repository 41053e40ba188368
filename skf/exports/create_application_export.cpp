// The core's SKF_CreateApplication, alone in its file: a build may export its own variant instead.
#include "skf/exports/core_bodies.h"
#include "skf/exports/token_api.h"

SUITE_EXPORT ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                         LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                         HAPPLICATION* phApplication) {
    return skf::create_application_body(hDev, szAppName, szAdminPin, dwAdminPinRetryCount, szUserPin,
                                        dwUserPinRetryCount, dwCreateFileRights, phApplication);
}
