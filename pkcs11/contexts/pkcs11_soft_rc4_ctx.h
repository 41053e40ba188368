// CKM_RC4 on the host, and RC4 key generation.
#pragma once

#include "pkcs11/contexts/host_cipher.h"
#include "pkcs11/contexts/pkcs11_key_ctx.h"

namespace pkcs11 {

// RC4 XORs the data with a keystream, so decrypting is the same work as encrypting: the decrypt
// calls reuse the encrypt code, and the inits differ in the direction flag alone.
class pkcs11_soft_rc4_ctx : public pkcs11_key_ctx {
public:
    using pkcs11_key_ctx::pkcs11_key_ctx;

    CK_RV encrypt_init() override { return start_stream(true); }
    CK_RV encrypt_update(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV encrypt_final(CK_BYTE* out, CK_ULONG* out_length) override;
    CK_RV encrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override {
        return apply(in, in_length, out, out_length);
    }
    CK_RV decrypt_init() override { return start_stream(false); }
    CK_RV decrypt_update(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override {
        return encrypt_update(in, in_length, out, out_length);
    }
    CK_RV decrypt_final(CK_BYTE* out, CK_ULONG* out_length) override { return encrypt_final(out, out_length); }
    CK_RV decrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) override {
        return apply(in, in_length, out, out_length);
    }
    CK_RV generate_key(pkcs11_object& key) override;

private:
    // Marks the context running after the cipher has taken the key, so an init that fails here
    // does not start it.
    CK_RV start_stream(bool encrypt);
    // Output is as long as input: 5 bytes in need room for 5 bytes out.
    CK_RV apply(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length);

    // Carries the keystream position from one update to the next, so the pieces must arrive in
    // order.
    host_cipher cipher_;
};

}  // namespace pkcs11
