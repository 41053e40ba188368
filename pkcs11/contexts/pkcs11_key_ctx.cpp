/*
 * Holds what an operation needs, a copy of the key and of the mechanism parameter, and gives
 * default answers for operations a derived class does not override. The init defaults mark the
 * operation as running, the update defaults only check that mark, and the final defaults clear it.
 * One-call encryption, decryption, digesting and signing are refused here, as are recovery and key
 * management. Derived classes can build their one-call forms from the step helpers.
 */
#include "pkcs11/contexts/pkcs11_key_ctx.h"

namespace pkcs11 {

pkcs11_key_ctx::pkcs11_key_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism, const pkcs11_object* key)
    : token_(token), mechanism_(mechanism.mechanism) {
    if (key != nullptr) key_ = pkcs11_object::copy_of(*key);
    // A non-null pointer with length 0 gives an empty parameter_ but still sets has_parameter_,
    // which keeps it apart from a mechanism without a parameter.
    if (mechanism.pParameter != nullptr) {
        const auto* p = static_cast<const uint8_t*>(mechanism.pParameter);
        parameter_.assign(p, p + mechanism.ulParameterLen);
        has_parameter_ = true;
    }
}

pkcs11_key_ctx::~pkcs11_key_ctx() = default;

// False without a key, so a caller need not test key_ first.
bool pkcs11_key_ctx::key_is(CK_OBJECT_CLASS object_class) const {
    return key_ != nullptr && key_->object_class() == object_class;
}

// The steps are virtual, so a derived class's own versions run. Each call begins with sign_init,
// so a length query and the signing call that follows must both pass the whole input.
CK_RV pkcs11_key_ctx::sign_in_steps(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) {
    CK_RV rv = sign_init();
    if (rv == CKR_OK) rv = sign_update(in, in_length);
    if (rv == CKR_OK) rv = sign_final(out, out_length);
    return rv;
}

// A step runs only if the one before succeeded, so a refused key or message is reported before the
// signature is looked at.
CK_RV pkcs11_key_ctx::verify_in_steps(const CK_BYTE* data, CK_ULONG length, const CK_BYTE* signature,
                                      CK_ULONG signature_length) {
    CK_RV rv = verify_init();
    if (rv == CKR_OK) rv = verify_update(data, length);
    if (rv == CKR_OK) rv = verify_final(signature, signature_length);
    return rv;
}

// start() also clears the finished flag, so a context can be started again after a final step.
CK_RV pkcs11_key_ctx::encrypt_init() {
    start();
    return CKR_OK;
}
CK_RV pkcs11_key_ctx::encrypt_update(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
    return running() ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}
// Ends the operation without asking whether one was running; later updates get
// CKR_OPERATION_NOT_INITIALIZED.
CK_RV pkcs11_key_ctx::encrypt_final(CK_BYTE*, CK_ULONG*) {
    finish();
    return CKR_OK;
}
CK_RV pkcs11_key_ctx::encrypt(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) { return CKR_FUNCTION_NOT_SUPPORTED; }
// Goes through the virtual encrypt_init, so a class that overrides only that one starts decryption
// the same way.
CK_RV pkcs11_key_ctx::decrypt_init() { return encrypt_init(); }
CK_RV pkcs11_key_ctx::decrypt_update(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
    return running() ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}
CK_RV pkcs11_key_ctx::decrypt_final(CK_BYTE*, CK_ULONG*) {
    finish();
    return CKR_OK;
}
CK_RV pkcs11_key_ctx::decrypt(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) { return CKR_FUNCTION_NOT_SUPPORTED; }
// Digesting shares the running state with the other operations: one context tracks one operation
// at a time, and a new init restarts it.
CK_RV pkcs11_key_ctx::digest_init() {
    start();
    return CKR_OK;
}
CK_RV pkcs11_key_ctx::digest_update(const CK_BYTE*, CK_ULONG) {
    return running() ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}
CK_RV pkcs11_key_ctx::digest_final(CK_BYTE*, CK_ULONG*) {
    finish();
    return CKR_OK;
}
CK_RV pkcs11_key_ctx::digest(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::sign_init() {
    start();
    return CKR_OK;
}
CK_RV pkcs11_key_ctx::sign_update(const CK_BYTE*, CK_ULONG) {
    return running() ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}
CK_RV pkcs11_key_ctx::sign_final(CK_BYTE*, CK_ULONG*) {
    finish();
    return CKR_OK;
}
// A class that does not sign produces nothing: not reported as a signature.
CK_RV pkcs11_key_ctx::sign(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::verify_init() {
    start();
    return CKR_OK;
}
CK_RV pkcs11_key_ctx::verify(const CK_BYTE*, CK_ULONG, const CK_BYTE*, CK_ULONG) {
    return running() ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}
CK_RV pkcs11_key_ctx::verify_update(const CK_BYTE*, CK_ULONG) {
    return running() ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}
CK_RV pkcs11_key_ctx::verify_final(const CK_BYTE*, CK_ULONG) {
    finish();
    return CKR_OK;
}
// Recovery is refused at the init already, so the running state is not touched.
CK_RV pkcs11_key_ctx::sign_recover_init() { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::sign_recover(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::verify_recover_init() { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::verify_recover(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
// Key management has no init step: these calls stand alone and do not consult the running state.
CK_RV pkcs11_key_ctx::generate_key(pkcs11_object&) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::generate_key_pair(pkcs11_object&, pkcs11_object&) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::wrap_key(pkcs11_object&, CK_BYTE*, CK_ULONG*) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::unwrap_key(const CK_BYTE*, CK_ULONG, pkcs11_object&) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::derive_key(pkcs11_object&) { return CKR_FUNCTION_NOT_SUPPORTED; }

}  // namespace pkcs11
