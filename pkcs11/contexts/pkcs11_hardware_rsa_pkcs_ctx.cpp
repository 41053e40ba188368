/*
 * Encrypts, decrypts, signs, verifies and wraps with PKCS#1 v1.5 RSA by handing the work to the
 * token handler. Signature input is gathered in buffer_ by the update step and reaches the token
 * whole in the final step, where its total length is checked. Encryption and wrapping need only a
 * key, while unwrapping is a decryption whose result becomes the new key's CKA_VALUE.
 */
#include "pkcs11/contexts/pkcs11_hardware_rsa_pkcs_ctx.h"

#include <vector>

namespace pkcs11 {
namespace {

// The most that updates may gather: with 200 bytes buffered, 56 more are taken and 57 are refused.
constexpr size_t kBufferLimit = 256;

}  // namespace

CK_RV pkcs11_hardware_rsa_pkcs_ctx::encrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out,
                                            CK_ULONG* out_length) {
    if (key_ == nullptr) return CKR_KEY_HANDLE_INVALID;
    return handler_.rsa_encrypt(*key_, in, in_length, out, out_length);
}

CK_RV pkcs11_hardware_rsa_pkcs_ctx::decrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out,
                                            CK_ULONG* out_length) {
    if (key_ == nullptr) return CKR_KEY_HANDLE_INVALID;
    return handler_.rsa_decrypt(*key_, in, in_length, out, out_length);
}

CK_RV pkcs11_hardware_rsa_pkcs_ctx::sign_update(const CK_BYTE* in, CK_ULONG in_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    if (buffer_.unread() + in_length > kBufferLimit) return CKR_DATA_LEN_RANGE;
    buffer_.append(in, in_length);
    return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_pkcs_ctx::sign_final(CK_BYTE* out, CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    // PKCS#1 v1.5 padding takes at least 11 bytes of the block, so a k of 128 leaves room for 117.
    // Testing k() < 11 first keeps the subtraction from going below zero.
    if (k() < 11 || buffer_.unread() > k() - 11) return CKR_DATA_LEN_RANGE;
    CK_RV rv = handler_.rsa_sign(*key_, buffer_.data(), buffer_.unread(), out, out_length);
    // A length query (null out) or a failure leaves the operation running with its buffer, so the
    // caller can ask again.
    if (rv == CKR_OK && out != nullptr) finish();
    return rv;
}

CK_RV pkcs11_hardware_rsa_pkcs_ctx::verify_final(const CK_BYTE* signature, CK_ULONG signature_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    if (k() < 11 || buffer_.unread() > k() - 11) return CKR_DATA_LEN_RANGE;
    if (signature == nullptr || signature_length != k()) return CKR_SIGNATURE_LEN_RANGE;
    finish();
    return handler_.rsa_verify(*key_, buffer_.data(), buffer_.unread(), 128, signature, signature_length);
}

CK_RV pkcs11_hardware_rsa_pkcs_ctx::generate_key_pair(pkcs11_object& public_key, pkcs11_object& private_key) {
    return handler_.rsa_generate_key_pair(public_key, private_key);
}

CK_RV pkcs11_hardware_rsa_pkcs_ctx::wrap_key(pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_length) {
    if (key_ == nullptr) return CKR_KEY_HANDLE_INVALID;
    return handler_.rsa_wrap(key, out, *key_, out_length);
}

CK_RV pkcs11_hardware_rsa_pkcs_ctx::unwrap_key(const CK_BYTE* wrapped, CK_ULONG length, pkcs11_object& key) {
    CK_RV rv = decrypt_init();
    if (rv != CKR_OK) return rv;
    std::vector<uint8_t> plain(length);
    // Goes in as the room in plain and comes back as the length of the key: only that many bytes
    // become CKA_VALUE, not the whole block.
    CK_ULONG plain_length = length;
    if ((rv = decrypt(wrapped, length, plain.data(), &plain_length)) != CKR_OK) return rv;
    key.attributes.set(CKA_VALUE, plain.data(), plain_length);
    std::fill(plain.begin(), plain.end(), 0);
    return CKR_OK;
}

}  // namespace pkcs11
