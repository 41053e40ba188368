/*
 * Runs RC4 on the host as a byte-for-byte stream. An init loads the key into cipher_ and marks the
 * context running; updates then pass through apply, and the final call has no bytes left to
 * deliver. Encryption and decryption share these paths.
 */
#include "pkcs11/contexts/pkcs11_soft_rc4_ctx.h"

#include "pkcs11/contexts/host_block_ctx.h"
#include "pkcs11/frame/output_length.h"

namespace pkcs11 {

CK_RV pkcs11_soft_rc4_ctx::start_stream(bool encrypt) {
    const std::vector<uint8_t>* value = nullptr;
    CK_RV rv = host_key_value(key_.get(), &value);
    if (rv != CKR_OK) return rv;
    if (value->empty()) return CKR_KEY_SIZE_RANGE;
    if (!cipher_.start("RC4", value->data(), value->size(), nullptr, encrypt)) return CKR_FUNCTION_FAILED;
    start();
    return CKR_OK;
}

CK_RV pkcs11_soft_rc4_ctx::apply(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) {
    CK_RV rv = CKR_OK;
    // The length answer must come before the cipher runs, since processing uses up keystream that
    // a repeated call would then miss.
    if (answer_length(out, out_length, in_length, &rv)) return rv;
    if (!cipher_.process(in, in_length, out)) return CKR_FUNCTION_FAILED;
    *out_length = in_length;
    return CKR_OK;
}

CK_RV pkcs11_soft_rc4_ctx::encrypt_update(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    return apply(in, in_length, out, out_length);
}

CK_RV pkcs11_soft_rc4_ctx::encrypt_final(CK_BYTE* out, CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    *out_length = 0;
    // With a null buffer the call counts as a length query and the context keeps running.
    if (out != nullptr) finish();
    return CKR_OK;
}

CK_RV pkcs11_soft_rc4_ctx::generate_key(pkcs11_object& key) { return generate_host_key(token_, key); }

}  // namespace pkcs11
