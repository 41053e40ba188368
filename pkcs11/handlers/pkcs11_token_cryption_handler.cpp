/*
 * Runs the token side of symmetric ciphers: it gets a key handle, then starts encryption or
 * decryption on it. A key with a CKA_VALUE is loaded into a container opened for it, while one
 * without a value is used through the handle stored in its attributes. loaded_ records which case
 * applies, and release_loaded() acts on it.
 */
#include "pkcs11/handlers/pkcs11_token_cryption_handler.h"

#include <cstring>

#include "pkcs11/objects/vendor_attributes.h"
#include "pkcs11/token/core_calls.h"
#include "pkcs11/token/pkcs11_token.h"

namespace pkcs11 {
namespace {

constexpr size_t kValueLimit = 64;
constexpr size_t kNameLimit = 64;
constexpr size_t kRandomLimit = 256;

}  // namespace

pkcs11_token_cryption_handler::~pkcs11_token_cryption_handler() {
    // Only core handles here: the token record may be gone already.
    if (key_ != nullptr) SKF_CloseHandle(key_);
    if (container_ != nullptr) SKF_CloseContainer(container_);
}

// The key is closed before its container. A handle that fails to close stays set, so a later call
// tries it again, and a failing key leaves the container open.
CK_RV pkcs11_token_cryption_handler::release() {
    if (key_ != nullptr) {
        ULONG rv = SKF_CloseHandle(key_);
        if (rv != SAR_OK) return rv;
        key_ = nullptr;
    }
    if (container_ != nullptr) {
        ULONG rv = SKF_CloseContainer(container_);
        if (rv != SAR_OK) return rv;
        container_ = nullptr;
    }
    loaded_ = false;
    return CKR_OK;
}

CK_RV pkcs11_token_cryption_handler::release_loaded() { return loaded_ ? release() : CKR_OK; }

CK_RV pkcs11_token_cryption_handler::open_key_container(const pkcs11_object& key) {
    const pkcs11_attribute* name = key.attributes.find(VCOS_CKA_CONTAINER_NAME);
    if (name == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
    if (name->value.size() > kNameLimit) return CKR_BUFFER_TOO_SMALL;
    // One byte longer than the limit and zero-filled, so a 64-byte name without its own terminator
    // still ends in a zero.
    char text[kNameLimit + 1] = {};
    std::memcpy(text, name->value.data(), name->value.size());
    // An open container is closed first because SKF_OpenContainer() writes its handle over
    // container_. The result of the close does not stop the new open.
    if (container_ != nullptr) {
        SKF_CloseContainer(container_);
        container_ = nullptr;
    }
    CK_RV rv = token_.open_application();
    if (rv != CKR_OK) return rv;
    return SKF_OpenContainer(token_.application(), text, &container_);
}

CK_RV pkcs11_token_cryption_handler::load_and_start(const pkcs11_object& key, ULONG algorithm, const uint8_t* iv,
                                                    size_t iv_length, bool padding, bool encrypt) {
    // Bounds the copy into the parameter's IV field: 32 bytes pass, 33 are refused. A length of 0
    // leaves the field zero and iv unread.
    if (iv_length > kIvField) return CKR_MECHANISM_PARAM_INVALID;
    const pkcs11_attribute* value = key.attributes.find(CKA_VALUE);
    if (value == nullptr) {
        // A key that exists only on the token: its handle.
        CK_ULONG handle = 0;
        CK_RV rv = key.attributes.read_ulong(VCOS_CKA_GM_HANDLE, &handle);
        if (rv != CKR_OK) return rv;
        key_ = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
        // Makes release_loaded() leave this handle open, since it was not made from a value.
        loaded_ = false;
    } else {
        // Checked before release(), so an oversized value leaves the current key and container in
        // place.
        if (value->value.size() > kValueLimit) return CKR_BUFFER_TOO_SMALL;
        CK_RV rv = release();
        if (rv != CKR_OK) return rv;
        if ((rv = open_key_container(key)) != CKR_OK) return rv;
        // SKF_SetSessionKey() is given the algorithm but no key length. The buffer is zero-filled,
        // so a 16-byte key is followed by 48 zero bytes.
        uint8_t bytes[kValueLimit] = {};
        std::memcpy(bytes, value->value.data(), value->value.size());
        rv = SKF_SetSessionKey(container_, bytes, algorithm, &key_);
        std::memset(bytes, 0, sizeof(bytes));
        if (rv != SAR_OK) return rv;
        loaded_ = true;
    }
    BLOCKCIPHERPARAM parameter;
    std::memset(&parameter, 0, sizeof(parameter));
    if (iv_length) std::memcpy(parameter.IV, iv, iv_length);
    parameter.IVLen = static_cast<ULONG>(iv_length);
    parameter.PaddingType = padding ? 1 : 0;
    parameter.FeedBitLen = 0;
    return encrypt ? SKF_EncryptInit(key_, parameter) : SKF_DecryptInit(key_, parameter);
}

CK_RV pkcs11_token_cryption_handler::generate_secret(pkcs11_object& key, size_t length) {
    if (length > kRandomLimit) return CKR_KEY_SIZE_RANGE;
    token_.connect_if_needed();
    uint8_t bytes[kRandomLimit] = {};
    // A length of 0 asks the token for nothing and stores an empty CKA_VALUE.
    if (length) {
        ULONG rv = SKF_GenRandom(token_.device(), bytes, static_cast<ULONG>(length));
        if (rv != SAR_OK) return rv;
    }
    key.attributes.set(CKA_VALUE, bytes, length);
    std::memset(bytes, 0, sizeof(bytes));
    key.attributes.set_ulong(CKA_VALUE_LEN, length);
    key.attributes.set_bool(CKA_LOCAL, true);
    // Records whatever key the handler holds at this moment, which is 0 when it holds none.
    key.attributes.set_ulong(VCOS_CKA_GM_HANDLE, static_cast<CK_ULONG>(reinterpret_cast<uintptr_t>(key_)));
    return CKR_OK;
}

}  // namespace pkcs11
