// VCOS_CKM_SM3_SM2: SM2 signatures over SM3(Z || message), Z from the public key of the pair with
// the default user identifier, the SM3 on the host.
#pragma once

#include "pkcs11/contexts/pkcs11_hardware_sm2.h"
#include "pkcs11/hash/sm3.h"

namespace pkcs11 {

class pkcs11_hardware_sm3sm2 : public pkcs11_hardware_sm2 {
public:
    pkcs11_hardware_sm3sm2(pkcs11_token& token, const CK_MECHANISM& mechanism, const pkcs11_object* key)
        : pkcs11_hardware_sm2(token, mechanism, key, 1) {}

    CK_RV encrypt(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
    CK_RV decrypt_init() override { return CKR_MECHANISM_INVALID; }
    CK_RV decrypt(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
    CK_RV sign_init() override;
    CK_RV sign_update(const CK_BYTE* in, CK_ULONG in_length) override;
    CK_RV verify_init() override;
    CK_RV generate_key_pair(pkcs11_object&, pkcs11_object&) override { return CKR_MECHANISM_INVALID; }

protected:
    CK_RV value(uint8_t out[32]) override;

private:
    // SM3 started with the Z of an EC point (its last 64 bytes).
    CK_RV start_sm3(const pkcs11_object& public_key, bool check_form);

    sm3_context sm3_;
    uint8_t e_[32] = {};
    bool done_ = false;
};

}  // namespace pkcs11
