/*
 * Runs RSA on whole blocks of k bytes without adding or removing padding. One raw primitive does
 * the work: its first argument is true for encryption and for opening a signature, false for
 * decryption and signing. Signing and verifying gather the message in buffer_ first and compare
 * its length with k only in the final step.
 */
#include "pkcs11/contexts/pkcs11_hardware_rsa_raw_ctx.h"

#include <cstring>
#include <vector>

#include "pkcs11/frame/output_length.h"

namespace pkcs11 {
namespace {

constexpr size_t kBufferLimit = 256;

}  // namespace

CK_RV pkcs11_hardware_rsa_raw_ctx::encrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) {
    if (in_length != k()) return CKR_DATA_LEN_RANGE;
    CK_RV rv = CKR_OK;
    // A true result means the call is already answered, by a length or an error in rv, and the
    // token is not used.
    if (answer_length(out, out_length, k(), &rv)) return rv;
    if ((rv = raw(true, in, in_length, out)) == CKR_OK) *out_length = k();
    return rv;
}

CK_RV pkcs11_hardware_rsa_raw_ctx::decrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) {
    if (in_length != k()) return CKR_DATA_LEN_RANGE;
    CK_RV rv = CKR_OK;
    if (answer_length(out, out_length, k(), &rv)) return rv == CKR_BUFFER_TOO_SMALL ? CKR_DATA_LEN_RANGE : rv;
    if ((rv = raw(false, in, in_length, out)) == CKR_OK) *out_length = k();
    return rv;
}

CK_RV pkcs11_hardware_rsa_raw_ctx::sign_init() {
    // Bytes left from an operation that was never finished must not lead the new message.
    buffer_.reset();
    start();
    return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_raw_ctx::sign_update(const CK_BYTE* in, CK_ULONG in_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    if (buffer_.unread() + in_length > kBufferLimit) return CKR_DATA_LEN_RANGE;
    buffer_.append(in, in_length);
    return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_raw_ctx::sign_final(CK_BYTE* out, CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    CK_RV rv = CKR_OK;
    // The query is answered before the buffer is checked and without finish(), so the message may
    // still grow afterwards.
    if (answer_length(out, out_length, k(), &rv)) return rv;
    if (buffer_.unread() != k()) return CKR_SIGNATURE_LEN_RANGE;
    if ((rv = raw(false, buffer_.data(), buffer_.unread(), out)) != CKR_OK) return rv;
    *out_length = k();
    finish();
    return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_raw_ctx::verify_final(const CK_BYTE* signature, CK_ULONG signature_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    if (signature == nullptr || signature_length != k() || buffer_.unread() != k()) return CKR_SIGNATURE_LEN_RANGE;
    std::vector<uint8_t> recovered(k());
    CK_RV rv = raw(true, signature, signature_length, recovered.data());
    if (rv != CKR_OK) return rv;
    finish();
    // With no padding to parse, all k bytes must match, leading zeros included.
    return std::memcmp(recovered.data(), buffer_.data(), k()) == 0 ? CKR_OK : CKR_SIGNATURE_INVALID;
}

}  // namespace pkcs11
