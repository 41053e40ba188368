/*
 * Computes SM3 on the host. digest_init resets the hash state sm3_, updates add to it, and
 * digest_final writes the result and ends the run; the one-shot digest is one update followed by
 * digest_final.
 */
#include "pkcs11/contexts/pkcs11_soft_sm3_ctx.h"

#include "pkcs11/frame/output_length.h"

namespace pkcs11 {

CK_RV pkcs11_soft_sm3_ctx::digest_init() {
    sm3_starts(&sm3_);
    start();
    return CKR_OK;
}

CK_RV pkcs11_soft_sm3_ctx::digest_update(const CK_BYTE* in, CK_ULONG in_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    sm3_update(&sm3_, in, in_length);
    return CKR_OK;
}

CK_RV pkcs11_soft_sm3_ctx::digest_final(CK_BYTE* out, CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    CK_RV rv = CKR_OK;
    if (answer_length(out, out_length, algo_.digest_length, &rv)) return rv;
    sm3_finish(&sm3_, out);
    *out_length = algo_.digest_length;
    finish();
    return CKR_OK;
}

CK_RV pkcs11_soft_sm3_ctx::digest(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    CK_RV rv = CKR_OK;
    if (answer_length(out, out_length, algo_.digest_length, &rv)) return rv;
    // Comes after the length answer, or a length query followed by the real call would hash the
    // input twice.
    sm3_update(&sm3_, in, in_length);
    return digest_final(out, out_length);
}

}  // namespace pkcs11
