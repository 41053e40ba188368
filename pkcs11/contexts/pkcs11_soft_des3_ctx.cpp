/*
 * Prepares cipher_ for triple DES on the host, choosing the mode from the mechanism and taking the
 * key from the object's value. Wrapping starts an encryption on this same context and then lends
 * it to the shared helper, which also serves unwrapping.
 */
#include "pkcs11/contexts/pkcs11_soft_des3_ctx.h"

#include "pkcs11/contexts/key_wrapping.h"

namespace pkcs11 {
namespace {

constexpr size_t kKeyLength = 24;
constexpr size_t kIvLength = 8;

}  // namespace

CK_RV pkcs11_soft_des3_ctx::start_algorithm(bool encrypt) {
    const std::vector<uint8_t>* value = nullptr;
    CK_RV rv = host_key_value(key_.get(), &value);
    if (rv != CKR_OK) return rv;
    // A longer value is accepted, but the cipher gets its first 24 bytes alone; a 16-byte two-key
    // value is refused.
    if (value->size() < kKeyLength) return CKR_KEY_SIZE_RANGE;
    const char* name = nullptr;
    const uint8_t* iv = nullptr;
    if (mechanism() == CKM_DES3_ECB) {
        name = "DES-EDE3-ECB";
    } else if (mechanism() == CKM_DES3_CBC) {
        // The cipher call carries no IV length, so the size has to be settled here.
        if (parameter().size() != kIvLength) return CKR_MECHANISM_PARAM_INVALID;
        name = "DES-EDE3-CBC";
        iv = parameter().data();
    } else {
        return CKR_MECHANISM_INVALID;
    }
    return cipher_.start(name, value->data(), kKeyLength, iv, encrypt) ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV pkcs11_soft_des3_ctx::wrap_key(pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_length) {
    CK_RV rv = encrypt_init();
    return rv != CKR_OK ? rv : wrap_by_encryption(*this, key, out, out_length);
}

CK_RV pkcs11_soft_des3_ctx::unwrap_key(const CK_BYTE* wrapped, CK_ULONG length, pkcs11_object& key) {
    return unwrap_by_decryption(*this, wrapped, length, key);
}

}  // namespace pkcs11
