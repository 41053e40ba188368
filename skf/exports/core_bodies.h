// Bodies of the exports that a build may replace with its own variant. The core's exports of these
// names only call the bodies, each from a source file of its own, so that a build defining the
// export itself links without the core's.
#pragma once

#include <cstddef>

#include "skf/frame/skf_types.h"

namespace skf {

ULONG create_application_body(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                              LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                              HAPPLICATION* phApplication);
ULONG import_certificate_body(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen);

// The container's name (cut to capacity - 1 characters) and type (0 none, 1 RSA, 2 SM2), read from
// the token under the export lock.
ULONG container_name_and_type(HCONTAINER hContainer, char* name, size_t capacity, ULONG* type);

}  // namespace skf
