/*
 * Passes SM2 encryption, decryption, signing and key-pair generation to the token handler. Signing
 * and verifying work on a 32-byte value obtained from the virtual value(), so a derived class can
 * supply a hash in place of the buffered bytes and keep these final steps. Updates only gather
 * data, and its length is judged at the end.
 */
#include "pkcs11/contexts/pkcs11_hardware_sm2.h"

#include <cstring>

namespace pkcs11 {
namespace {

constexpr CK_ULONG kSignatureAnswer = 128;  // the length a query is answered with
constexpr size_t kValueLength = 32;
constexpr size_t kSignatureLength = 64;

}  // namespace

CK_RV pkcs11_hardware_sm2::encrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) {
    if (key_ == nullptr) return CKR_KEY_HANDLE_INVALID;
    return handler_.sm2_encrypt(*key_, in, in_length, out, out_length);
}

CK_RV pkcs11_hardware_sm2::decrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) {
    if (key_ == nullptr) return CKR_KEY_HANDLE_INVALID;
    return handler_.sm2_decrypt(*key_, in, in_length, out, out_length);
}

CK_RV pkcs11_hardware_sm2::sign_update(const CK_BYTE* in, CK_ULONG in_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    // This bounds the buffer only; a total other than 32 bytes is still refused by value().
    if (buffer_.unread() + in_length > 4096) return CKR_DATA_LEN_RANGE;
    buffer_.append(in, in_length);
    return CKR_OK;
}

CK_RV pkcs11_hardware_sm2::value(uint8_t out[32]) {
    // The value is neither padded nor cut: 31 and 33 bytes are both refused.
    if (buffer_.unread() != kValueLength) return CKR_DATA_LEN_RANGE;
    std::memcpy(out, buffer_.data(), kValueLength);
    return CKR_OK;
}

CK_RV pkcs11_hardware_sm2::sign_final(CK_BYTE* out, CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    if (out == nullptr) {
        *out_length = kSignatureAnswer;
        return CKR_OK;
    }
    // The announced length is also the least room accepted: a buffer of 100 bytes gets 128 written
    // back and the operation stays running.
    if (*out_length < kSignatureAnswer) {
        *out_length = kSignatureAnswer;
        return CKR_BUFFER_TOO_SMALL;
    }
    uint8_t e[kValueLength];
    // Taken only after the length answers, so a query does not close a hash that a derived class
    // is still computing.
    CK_RV rv = value(e);
    if (rv != CKR_OK) return rv;
    rv = handler_.sm2_sign(*key_, e, kValueLength, out, out_length);
    if (rv == CKR_OK) finish();
    return rv;
}

CK_RV pkcs11_hardware_sm2::verify_final(const CK_BYTE* signature, CK_ULONG signature_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    if (signature == nullptr || signature_length != kSignatureLength) return CKR_SIGNATURE_LEN_RANGE;
    uint8_t e[kValueLength];
    CK_RV rv = value(e);
    if (rv != CKR_OK) return rv;
    // Reached only with a well-formed signature and value; from here the operation is over whether
    // or not the signature matches.
    finish();
    return handler_.sm2_verify(e, *key_, kValueLength, signature, signature_length);
}

CK_RV pkcs11_hardware_sm2::generate_key_pair(pkcs11_object& public_key, pkcs11_object& private_key) {
    return handler_.sm2_generate_key_pair(public_key, private_key);
}

}  // namespace pkcs11
