// An object handle as a session sees it: an object the session may not read (a private object in
// a public session) is no object for it.
#pragma once

#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/sessions/pkcs11_session.h"
#include "pkcs11/token/pkcs11_token.h"

namespace pkcs11 {

// The object of the token's list with that handle that the session may read, or null.
pkcs11_object* find_visible(const pkcs11_session& session, const pkcs11_token& token, CK_OBJECT_HANDLE handle);

}  // namespace pkcs11
