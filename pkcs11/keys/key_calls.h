// The object side of the key calls: the objects built from the templates, the checks made before
// a mechanism context runs, and what is kept afterwards. Handles are written on success only.
#pragma once

#include "pkcs11/frame/ck.h"
#include "pkcs11/sessions/pkcs11_session.h"
#include "pkcs11/token/pkcs11_token.h"

namespace pkcs11 {

CK_RV generate_key(pkcs11_session& session, pkcs11_token& token, const CK_MECHANISM* mechanism,
                   const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_HANDLE* key);
CK_RV generate_key_pair(pkcs11_session& session, pkcs11_token& token, const CK_MECHANISM* mechanism,
                        const CK_ATTRIBUTE* public_entries, CK_ULONG public_count, const CK_ATTRIBUTE* private_entries,
                        CK_ULONG private_count, CK_OBJECT_HANDLE* public_key, CK_OBJECT_HANDLE* private_key);
CK_RV wrap_key(pkcs11_session& session, pkcs11_token& token, const CK_MECHANISM* mechanism,
               CK_OBJECT_HANDLE wrapping_key, CK_OBJECT_HANDLE key, CK_BYTE* wrapped, CK_ULONG* wrapped_length);
CK_RV unwrap_key(pkcs11_session& session, pkcs11_token& token, const CK_MECHANISM* mechanism,
                 CK_OBJECT_HANDLE unwrapping_key, const CK_BYTE* wrapped, CK_ULONG wrapped_length,
                 const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_HANDLE* key);
CK_RV derive_key(pkcs11_session& session, pkcs11_token& token, const CK_MECHANISM* mechanism,
                 CK_OBJECT_HANDLE base_key, const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_HANDLE* key);

}  // namespace pkcs11
