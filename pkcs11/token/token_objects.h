// A token's objects against its storage: loading them when a search or creation needs them,
// storing, rewriting and destroying stored objects with the change counter, and reading values
// lazily.
#pragma once

#include <memory>

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/token/pkcs11_token.h"

namespace pkcs11 {

// Reloads after another process's change, then loads what the template's class needs.
void ensure_objects_loaded(pkcs11_token& token, const CK_ATTRIBUTE* entries, CK_ULONG count);
// The key containers' objects, unless loaded already.
CK_RV ensure_containers_loaded(pkcs11_token& token);
// M_ReloadObjects: the stored objects are forgotten and loaded again.
void reload_objects(pkcs11_token& token);

// Writes a token object to its storage and adds it to the object list, and then gives its handle;
// on failure the object is not added, nothing is written to *handle and the storage's result is
// returned.
CK_RV store_object(pkcs11_token& token, std::unique_ptr<pkcs11_object> object, CK_OBJECT_HANDLE* handle);
// Writes a changed token object again.
CK_RV rewrite_object(pkcs11_token& token, pkcs11_object& object);
// Removes the object's storage and the object; a storage failure keeps the object.
CK_RV destroy_object(pkcs11_token& token, pkcs11_object& object);
// The value of a stored object, read from the token when the object holds none yet.
CK_RV load_object_value(pkcs11_token& token, pkcs11_object& object);

}  // namespace pkcs11
