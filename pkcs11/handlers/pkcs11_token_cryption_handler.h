// Symmetric session keys and ciphers on the token for the symmetric context: a key loaded from its
// value into the token's session-key container (or the token's own key handle), the cipher started
// on it, and random key values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "skf/frame/skf_types.h"

namespace pkcs11 {

class pkcs11_token;

class pkcs11_token_cryption_handler {
public:
    static constexpr size_t kIvField = 32;  // BLOCKCIPHERPARAM's IV

    explicit pkcs11_token_cryption_handler(pkcs11_token& token) : token_(token) {}
    ~pkcs11_token_cryption_handler();
    pkcs11_token_cryption_handler(const pkcs11_token_cryption_handler&) = delete;
    pkcs11_token_cryption_handler& operator=(const pkcs11_token_cryption_handler&) = delete;

    // Loads the key (its value, or its token key handle) and starts the cipher in one direction.
    CK_RV load_and_start(const pkcs11_object& key, ULONG algorithm, const uint8_t* iv, size_t iv_length,
                         bool padding, bool encrypt);
    // Closes the key handle, then the container; the first failure is returned.
    CK_RV release();
    // Releases only a key this handler loaded from its value.
    CK_RV release_loaded();
    CK_RV open_key_container(const pkcs11_object& key);
    // length random bytes from the token into CKA_VALUE, with CKA_VALUE_LEN, CKA_LOCAL and the
    // current key handle.
    CK_RV generate_secret(pkcs11_object& key, size_t length);

    HANDLE key_handle() const { return key_; }

private:
    HANDLE key_ = nullptr;
    HCONTAINER container_ = nullptr;
    pkcs11_token& token_;
    bool loaded_ = false;
};

}  // namespace pkcs11
