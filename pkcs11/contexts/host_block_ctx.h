// What the host block-cipher contexts (RC2, 3DES) share: input collected until it fills 8-byte
// blocks, the update, final and one-shot length rules, random key values from the token, and
// wrapping with the cipher.
#pragma once

#include "pkcs11/contexts/host_cipher.h"
#include "pkcs11/contexts/operation_buffer.h"
#include "pkcs11/contexts/pkcs11_key_ctx.h"

namespace pkcs11 {

// CKA_VALUE_LEN random bytes from the token into the key's CKA_VALUE (more than 256:
// CKR_KEY_SIZE_RANGE).
CK_RV generate_host_key(pkcs11_token& token, pkcs11_object& key);
// The key's CKA_VALUE (at most 256 bytes, else CKR_BUFFER_TOO_SMALL).
CK_RV host_key_value(const pkcs11_object* key, const std::vector<uint8_t>** value);

class host_block_ctx : public pkcs11_key_ctx {
public:
    static constexpr size_t kBlock = 8;

    using pkcs11_key_ctx::pkcs11_key_ctx;

    CK_RV encrypt_init() override { return start_cipher(true); }
    CK_RV encrypt_update(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override {
        return update(in, in_length, out, out_length);
    }
    CK_RV encrypt_final(CK_BYTE* out, CK_ULONG* out_length) override { return final_step(out, out_length); }
    CK_RV encrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV decrypt_init() override { return start_cipher(false); }
    CK_RV decrypt_update(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override {
        return update(in, in_length, out, out_length);
    }
    CK_RV decrypt_final(CK_BYTE* out, CK_ULONG* out_length) override { return final_step(out, out_length); }
    CK_RV decrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV generate_key(pkcs11_object& key) override { return generate_host_key(token_, key); }

protected:
    // Reads the key and parameter and starts cipher_ in one direction.
    virtual CK_RV start_algorithm(bool encrypt) = 0;

    host_cipher cipher_;

private:
    CK_RV start_cipher(bool encrypt);
    CK_RV update(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length);
    CK_RV final_step(CK_BYTE* out, CK_ULONG* out_length);
    CK_RV one_shot(size_t needed, const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length);

    operation_buffer buffer_;
};

}  // namespace pkcs11
