/*
 * Sends digests to the token through the session handle that handler_ holds. digest_init opens the
 * handle, updates feed it, and either digest_final or the one-shot digest collects the result,
 * closes the handle and ends the run.
 */
#include "pkcs11/contexts/pkcs11_tealkey_hash_ctx.h"

#include "pkcs11/frame/output_length.h"
#include "pkcs11/token/core_calls.h"

namespace pkcs11 {

CK_RV pkcs11_tealkey_hash_ctx::digest_init() {
    if (!handler_.digest_start(algo_.algorithm)) return CKR_CANCEL;
    start();
    return CKR_OK;
}

CK_RV pkcs11_tealkey_hash_ctx::digest_update(const CK_BYTE* in, CK_ULONG in_length) {
    if (!running() || handler_.handle() == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
    // The token call takes a 32-bit length; a plain cast would turn 0x100000001 into 1 and hash a
    // single byte.
    if (in_length > 0xFFFFFFFFu) return CKR_DATA_LEN_RANGE;
    return SKF_DigestUpdate(handler_.handle(), const_cast<CK_BYTE*>(in), static_cast<ULONG>(in_length));
}

CK_RV pkcs11_tealkey_hash_ctx::digest_final(CK_BYTE* out, CK_ULONG* out_length) {
    if (!running() || handler_.handle() == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
    CK_RV rv = CKR_OK;
    if (answer_length(out, out_length, algo_.digest_length, &rv)) return rv;
    // Goes in as the room available and comes back as the bytes written.
    ULONG produced = static_cast<ULONG>(algo_.digest_length);
    rv = SKF_DigestFinal(handler_.handle(), out, &produced);
    // Done whether the token succeeded or failed, so a failed final cannot be repeated without a
    // new init.
    handler_.close();
    finish();
    if (rv == SAR_OK) *out_length = produced;
    return rv;
}

CK_RV pkcs11_tealkey_hash_ctx::digest(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) {
    if (!running() || handler_.handle() == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
    if (in_length > 0xFFFFFFFFu) return CKR_DATA_LEN_RANGE;
    CK_RV rv = CKR_OK;
    if (answer_length(out, out_length, algo_.digest_length, &rv)) return rv;
    ULONG produced = static_cast<ULONG>(algo_.digest_length);
    rv = SKF_Digest(handler_.handle(), const_cast<CK_BYTE*>(in), static_cast<ULONG>(in_length), out, &produced);
    // As in digest_final, the handle goes on failure too, and the caller's length is set just on
    // success.
    handler_.close();
    finish();
    if (rv == SAR_OK) *out_length = produced;
    return rv;
}

}  // namespace pkcs11
