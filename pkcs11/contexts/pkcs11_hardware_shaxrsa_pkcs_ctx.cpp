/*
 * Hashes the message on the host and has the token sign or verify the resulting DigestInfo.
 * Updates feed digest_, and finish_digest() turns its result into the contents of buffer_, which
 * both final steps pass on. The digested_ flag marks that change: from then on updates are refused
 * until the next init.
 */
#include "pkcs11/contexts/pkcs11_hardware_shaxrsa_pkcs_ctx.h"

namespace pkcs11 {

// The token applies the hash its identifier names to the data it gets, so the host digest goes to
// the token as a ready DigestInfo, with the identifier for no hash.
pkcs11_hardware_shaxrsa_pkcs_ctx::pkcs11_hardware_shaxrsa_pkcs_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism,
                                                                   const pkcs11_object* key)
    : token_rsa_ctx(token, mechanism, key, 128), algo_(mechanism.mechanism, key) {}

CK_RV pkcs11_hardware_shaxrsa_pkcs_ctx::start_digest(CK_OBJECT_CLASS object_class) {
    CK_RV rv = start_with(object_class);
    if (rv != CKR_OK) return rv;
    digested_ = false;
    // An identifier the host digest cannot start is reported as an unusable mechanism.
    return digest_.start(algo_.algorithm) ? CKR_OK : CKR_MECHANISM_INVALID;
}

CK_RV pkcs11_hardware_shaxrsa_pkcs_ctx::sign_update(const CK_BYTE* in, CK_ULONG in_length) {
    if (!running() || digested_) return CKR_OPERATION_NOT_INITIALIZED;
    return digest_.update(in, in_length) ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV pkcs11_hardware_shaxrsa_pkcs_ctx::finish_digest() {
    if (digested_) return CKR_OK;  // a length query already finished it
    std::vector<uint8_t> value = digest_.finish();
    // A failed or short digest must not be wrapped and signed as if it were whole.
    if (value.size() != algo_.digest_length) return CKR_FUNCTION_FAILED;
    std::vector<uint8_t> info = host_digest::digest_info_prefix(algo_.algorithm);
    info.insert(info.end(), value.begin(), value.end());
    // The buffer must hold the DigestInfo alone. For SHA-256 that is a 19-byte prefix and the
    // 32-byte digest, 51 bytes.
    buffer_.reset();
    buffer_.append(info.data(), info.size());
    digested_ = true;
    return CKR_OK;
}

CK_RV pkcs11_hardware_shaxrsa_pkcs_ctx::sign_final(CK_BYTE* out, CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    // Runs for a length query too, so a query closes the message; the operation itself goes on
    // until a signature has been written.
    CK_RV rv = finish_digest();
    if (rv != CKR_OK) return rv;
    rv = handler_.rsa_sign(*key_, buffer_.data(), buffer_.unread(), out, out_length);
    if (rv == CKR_OK && out != nullptr) finish();
    return rv;
}

CK_RV pkcs11_hardware_shaxrsa_pkcs_ctx::verify_final(const CK_BYTE* signature, CK_ULONG signature_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    if (signature == nullptr || signature_length != k()) return CKR_SIGNATURE_LEN_RANGE;
    CK_RV rv = finish_digest();
    if (rv != CKR_OK) return rv;
    // One attempt ends the operation whatever the token answers. finish() only changes the state
    // flags, so the buffer can still be read below.
    finish();
    return handler_.rsa_verify(*key_, buffer_.data(), buffer_.unread(), 128, signature, signature_length);
}

}  // namespace pkcs11
