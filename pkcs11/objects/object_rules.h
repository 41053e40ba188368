// Which objects a session may create, change, copy or destroy (access rule), and which it may see
// (read rule), by the session's access level: 0 read-only public, 1 read/write public, 2 read-only
// user, 3 read/write user, 4 SO.
#pragma once

#include "pkcs11/objects/pkcs11_object.h"

namespace pkcs11 {

bool may_access(int access_level, const pkcs11_object& object);
bool may_read(int access_level, const pkcs11_object& object);

}  // namespace pkcs11
