// Where a token's certificates and private keys are stored: its key containers. This base keeps
// none: token certificates and private keys cannot be stored, and nothing is loaded.
#pragma once

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace pkcs11 {

class pkcs11_token;

class container_store {
public:
    virtual ~container_store() = default;
    // Adds the certificate and key objects of the token's containers to its object list.
    virtual CK_RV load(pkcs11_token&) { return CKR_OK; }
    // Stores a token certificate or private key (named into a container).
    virtual CK_RV store(pkcs11_token&, pkcs11_object&) { return CKR_FUNCTION_NOT_SUPPORTED; }
    // Removes a certificate or private key from its container; gives back a secret key's token
    // key handle.
    virtual CK_RV remove(pkcs11_token&, pkcs11_object&) { return CKR_OK; }
    // Reads the values of a certificate or key object from its container.
    virtual CK_RV load_value(pkcs11_token&, pkcs11_object&) { return CKR_OK; }
    // Forgets the containers it knows.
    virtual void clear() {}
};

}  // namespace pkcs11
