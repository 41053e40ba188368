/*
 * Signs and verifies X9.31 blocks: the host builds or takes apart the padding and the token does
 * the bare RSA step. The payload is either the caller's buffered bytes or a digest computed here,
 * chosen by hash_algorithm(), and payload() hides that choice from the final steps. An init must
 * come first, since it clears the digest of the previous operation.
 */
#include "pkcs11/contexts/pkcs11_hardware_rsa_x931_ctx.h"

#include "pkcs11/contexts/x931_padding.h"
#include "pkcs11/frame/output_length.h"

namespace pkcs11 {

pkcs11_hardware_rsa_x931_ctx::pkcs11_hardware_rsa_x931_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism,
                                                           const pkcs11_object* key)
    : token_rsa_ctx(token, mechanism, key, 128) {}

CK_RV pkcs11_hardware_rsa_x931_ctx::start_payload(CK_OBJECT_CLASS object_class) {
    CK_RV rv = start_with(object_class);
    if (rv != CKR_OK) return rv;
    // A digest kept from an earlier run would make sign_update refuse new data and payload()
    // return the old value.
    digested_.clear();
    if (hash_algorithm() != 128 && !digest_.start(hash_algorithm())) return CKR_MECHANISM_INVALID;
    return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_x931_ctx::sign_update(const CK_BYTE* in, CK_ULONG in_length) {
    // Once the digest is finished it can take no more data. In the variant without a hash
    // digested_ stays empty, so this test never stops it.
    if (!running() || !digested_.empty()) return CKR_OPERATION_NOT_INITIALIZED;
    if (hash_algorithm() != 128) return digest_.update(in, in_length) ? CKR_OK : CKR_FUNCTION_FAILED;
    buffer_.append(in, in_length);
    return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_x931_ctx::payload(std::vector<uint8_t>* out) {
    if (hash_algorithm() == 128) {
        out->assign(buffer_.data(), buffer_.data() + buffer_.unread());
        return CKR_OK;
    }
    // The digest is finished once and kept, so a final step repeated after a token failure gets
    // the same value. An empty result counts as failure.
    if (digested_.empty()) digested_ = digest_.finish();
    if (digested_.empty()) return CKR_FUNCTION_FAILED;
    *out = digested_;
    return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_x931_ctx::sign_final(CK_BYTE* out, CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    if (key_ == nullptr) return CKR_KEY_HANDLE_INVALID;
    CK_RV rv = CKR_OK;
    // Answered before payload() runs, so a length query leaves the digest open for more updates.
    if (answer_length(out, out_length, k(), &rv)) return rv;
    std::vector<uint8_t> hash, block;
    if ((rv = payload(&hash)) != CKR_OK) return rv;
    if ((rv = x931_pad(hash.data(), hash.size(), k(), hash_algorithm(), &block)) != CKR_OK) return rv;
    if ((rv = raw(false, block.data(), block.size(), out)) != CKR_OK) return rv;
    *out_length = k();
    finish();
    return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_x931_ctx::verify_final(const CK_BYTE* signature, CK_ULONG signature_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    if (key_ == nullptr) return CKR_KEY_HANDLE_INVALID;
    if (signature == nullptr || signature_length != k()) return CKR_SIGNATURE_LEN_RANGE;
    std::vector<uint8_t> block(k()), expected, found;
    CK_RV rv = raw(true, signature, signature_length, block.data());
    if (rv == CKR_OK) rv = payload(&expected);
    if (rv != CKR_OK) return rv;
    finish();
    // A wrong signature opens to a block without valid padding, so this is reported as a bad
    // signature and not as a data error.
    if (x931_unpad(block.data(), block.size(), &found) != CKR_OK) return CKR_SIGNATURE_INVALID;
    if (hash_algorithm() != 128) {
        // The hash byte follows the digest in the unpadded data. For SHA-1 that is 20 + 1 = 21
        // bytes; the last is checked and dropped before the 20 are compared.
        if (found.empty() || found.back() != x931_hash_byte(hash_algorithm())) return CKR_SIGNATURE_INVALID;
        found.pop_back();
    }
    return found == expected ? CKR_OK : CKR_SIGNATURE_INVALID;
}

CK_RV pkcs11_hardware_rsa_x931_ctx::generate_key_pair(pkcs11_object& public_key, pkcs11_object& private_key) {
    return handler_.rsa_generate_key_pair(public_key, private_key);
}

}  // namespace pkcs11
