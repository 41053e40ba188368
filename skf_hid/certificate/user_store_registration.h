// Registration of a token certificate in the current user's "MY" store, with the key-provider
// information that names the token's container.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace skf {

constexpr char16_t kHidProviderName[] = u"Runmoor Brio for Pelcu CSP V1.1";

// 0, or 2 the store cannot be opened, 3 the bytes are no certificate, 4 the property cannot be set,
// 5 the certificate cannot be added. A stored certificate with the same bytes is replaced.
int32_t register_certificate_in_user_store(const BYTE* cert, ULONG length, const char* container_name,
                                           DWORD key_spec);

}  // namespace skf
