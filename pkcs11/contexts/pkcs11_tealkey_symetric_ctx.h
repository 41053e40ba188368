// DES, 3DES with padding, AES, SM1 and SM4 on the token: the key loaded as a session key of the
// token's reserved container, the cipher run by the token; key generation, wrapping and unwrapping.
#pragma once

#include "pkcs11/contexts/pkcs11_algo.h"
#include "pkcs11/contexts/pkcs11_key_ctx.h"
#include "pkcs11/handlers/pkcs11_token_cryption_handler.h"

namespace pkcs11 {

class pkcs11_tealkey_symetric_ctx : public pkcs11_key_ctx {
public:
    pkcs11_tealkey_symetric_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism, const pkcs11_object* key);

    CK_RV encrypt_init() override { return start_cipher(true); }
    CK_RV encrypt_update(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV encrypt_final(CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV encrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV decrypt_init() override { return start_cipher(false); }
    CK_RV decrypt_update(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV decrypt_final(CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV decrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV generate_key(pkcs11_object& key) override;
    CK_RV wrap_key(pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV unwrap_key(const CK_BYTE* wrapped, CK_ULONG length, pkcs11_object& key) override;
    CK_RV generate_key_pair(pkcs11_object&, pkcs11_object&) override { return CKR_FUNCTION_NOT_SUPPORTED; }

private:
    CK_RV start_cipher(bool encrypt);
    // A token step of the running cipher: the update, final or one-shot call.
    template <class Step>
    CK_RV step(bool ends, CK_BYTE* out, CK_ULONG* out_length, Step&& call);

    pkcs11_algo algo_;
    pkcs11_token_cryption_handler handler_;
};

}  // namespace pkcs11
