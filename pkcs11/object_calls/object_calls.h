// The bodies of the object calls after the session lookup: create, copy, destroy, size, and the
// reading and changing of attributes.
#pragma once

#include "pkcs11/frame/ck.h"
#include "pkcs11/sessions/pkcs11_session.h"
#include "pkcs11/token/pkcs11_token.h"

namespace pkcs11 {

CK_RV create_object(pkcs11_session& session, pkcs11_token& token, const CK_ATTRIBUTE* entries, CK_ULONG count,
                    CK_OBJECT_HANDLE* handle);
CK_RV copy_object(pkcs11_session& session, pkcs11_token& token, CK_OBJECT_HANDLE original,
                  const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_HANDLE* handle);
CK_RV destroy_object_call(pkcs11_session& session, pkcs11_token& token, CK_OBJECT_HANDLE handle);
CK_RV object_size(pkcs11_session& session, pkcs11_token& token, CK_OBJECT_HANDLE handle, CK_ULONG* size);
CK_RV get_attributes(pkcs11_session& session, pkcs11_token& token, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* entries,
                     CK_ULONG count);
CK_RV set_attributes(pkcs11_session& session, pkcs11_token& token, CK_OBJECT_HANDLE handle,
                     const CK_ATTRIBUTE* entries, CK_ULONG count);

}  // namespace pkcs11
