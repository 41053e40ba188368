// The operation context of one mechanism and one key, owned by a session from the start of an
// operation to its end, or made for one key call. The base answers the operations a context class
// does not serve.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace pkcs11 {

class pkcs11_token;

class pkcs11_key_ctx {
public:
    // The key (null for none) is copied: the operation keeps its values whatever happens to the
    // object. The mechanism parameter is copied too.
    pkcs11_key_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism, const pkcs11_object* key);
    virtual ~pkcs11_key_ctx();
    pkcs11_key_ctx(const pkcs11_key_ctx&) = delete;
    pkcs11_key_ctx& operator=(const pkcs11_key_ctx&) = delete;

    virtual CK_RV encrypt_init();
    virtual CK_RV encrypt_update(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length);
    virtual CK_RV encrypt_final(CK_BYTE* out, CK_ULONG* out_length);
    virtual CK_RV encrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length);
    virtual CK_RV decrypt_init();
    virtual CK_RV decrypt_update(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length);
    virtual CK_RV decrypt_final(CK_BYTE* out, CK_ULONG* out_length);
    virtual CK_RV decrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length);
    virtual CK_RV digest_init();
    virtual CK_RV digest_update(const CK_BYTE* in, CK_ULONG in_length);
    virtual CK_RV digest_final(CK_BYTE* out, CK_ULONG* out_length);
    virtual CK_RV digest(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length);
    virtual CK_RV sign_init();
    virtual CK_RV sign_update(const CK_BYTE* in, CK_ULONG in_length);
    virtual CK_RV sign_final(CK_BYTE* out, CK_ULONG* out_length);
    virtual CK_RV sign(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length);
    virtual CK_RV verify_init();
    virtual CK_RV verify(const CK_BYTE* data, CK_ULONG length, const CK_BYTE* signature, CK_ULONG signature_length);
    virtual CK_RV verify_update(const CK_BYTE* in, CK_ULONG in_length);
    virtual CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_length);
    virtual CK_RV sign_recover_init();
    virtual CK_RV sign_recover(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length);
    virtual CK_RV verify_recover_init();
    virtual CK_RV verify_recover(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length);
    virtual CK_RV generate_key(pkcs11_object& key);
    virtual CK_RV generate_key_pair(pkcs11_object& public_key, pkcs11_object& private_key);
    virtual CK_RV wrap_key(pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_length);
    virtual CK_RV unwrap_key(const CK_BYTE* wrapped, CK_ULONG length, pkcs11_object& key);
    virtual CK_RV derive_key(pkcs11_object& key);
    int get_reserved() const { return reserved_; }

    CK_MECHANISM_TYPE mechanism() const { return mechanism_; }

protected:
    bool running() const { return active_ && !finished_; }
    void start() { active_ = true, finished_ = false; }
    void finish() { finished_ = true, active_ = false; }
    // The key's class is the one asked for; the key is required.
    bool key_is(CK_OBJECT_CLASS object_class) const;
    const std::vector<uint8_t>& parameter() const { return parameter_; }
    bool has_parameter() const { return has_parameter_; }
    // Sign and verify as the init, update and final slots in turn; the first failure.
    CK_RV sign_in_steps(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length);
    CK_RV verify_in_steps(const CK_BYTE* data, CK_ULONG length, const CK_BYTE* signature, CK_ULONG signature_length);

    pkcs11_token& token_;
    std::unique_ptr<pkcs11_object> key_;

private:
    CK_MECHANISM_TYPE mechanism_;
    std::vector<uint8_t> parameter_;
    bool has_parameter_ = false;
    bool active_ = false;
    bool finished_ = false;
    int reserved_ = 0;
};

}  // namespace pkcs11
