#include "pkcs11/contexts/pkcs11_soft_des3_ctx.h"

#include "pkcs11/contexts/pkcs11_tealkey_symetric_ctx.h"

namespace pkcs11 {
namespace {

constexpr size_t kKeyLength = 24;
constexpr size_t kIvLength = 8;

}  // namespace

CK_RV pkcs11_soft_des3_ctx::start_algorithm(bool encrypt) {
    const std::vector<uint8_t>* value = nullptr;
    CK_RV rv = host_key_value(key_.get(), &value);
    if (rv != CKR_OK) return rv;
    if (value->size() < kKeyLength) return CKR_KEY_SIZE_RANGE;
    const char* name = nullptr;
    const uint8_t* iv = nullptr;
    if (mechanism() == CKM_DES3_ECB) {
        name = "DES-EDE3-ECB";
    } else if (mechanism() == CKM_DES3_CBC) {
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
    if (rv != CKR_OK) return rv;
    const pkcs11_attribute* value = key.attributes.find(CKA_VALUE);
    if (value == nullptr) return CKR_KEY_NOT_WRAPPABLE;
    return encrypt(value->value.data(), value->value.size(), out, out_length);
}

CK_RV pkcs11_soft_des3_ctx::unwrap_key(const CK_BYTE* wrapped, CK_ULONG length, pkcs11_object& key) {
    CK_RV rv = decrypt_init();
    if (rv != CKR_OK) return rv;
    std::vector<uint8_t> plain(length);
    CK_ULONG plain_length = length;
    if ((rv = decrypt(wrapped, length, plain.data(), &plain_length)) != CKR_OK) return rv;
    rv = take_unwrapped(plain.data(), plain_length, key);
    std::fill(plain.begin(), plain.end(), 0);
    return rv;
}

}  // namespace pkcs11
