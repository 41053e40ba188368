/*
 * Combines the handle lookup with the read rule, so callers cannot tell an unknown handle from a
 * hidden object.
 */
#include "pkcs11/object_calls/visible_object.h"

#include "pkcs11/objects/object_rules.h"

namespace pkcs11 {

pkcs11_object* find_visible(const pkcs11_session& session, const pkcs11_token& token, CK_OBJECT_HANDLE handle) {
    pkcs11_object* object = token.objects.find(handle);
    return object && may_read(session.access_level(), *object) ? object : nullptr;
}

}  // namespace pkcs11
