// The export that only this build has.
#pragma once

#include "skf/frame/skf_types.h"

// Rewrites the PINs, retry counts and create-file rights of the named application and opens it.
extern "C" ULONG SKF_UpdateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                       LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                       HAPPLICATION* phApplication);
