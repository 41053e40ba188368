/*
 * Carries out RSA operations with the key on the token. Public key operations fill in the key's
 * values with load_value(), build a blob from them and pass it to the device, while private key
 * operations open the key's container and work by its handle. Lengths are checked against the
 * modulus length k first, and steps with a separate output answer a length query before they reach
 * for the container or device. Key generation runs between prepare_key_pair() and
 * finish_key_pair_id().
 */
#include "pkcs11/handlers/pkcs11_token_rsa_handler.h"

#include <cstring>
#include <vector>

#include "pkcs11/containers/key_blobs.h"
#include "pkcs11/containers/pkcs11_container_manager.h"
#include "pkcs11/frame/output_length.h"
#include "pkcs11/handlers/key_handler_support.h"
#include "pkcs11/objects/vendor_attributes.h"
#include "pkcs11/token/core_calls.h"
#include "pkcs11/token/pkcs11_token.h"

namespace pkcs11 {
namespace {

// Caps the length instead of cutting it: in a 32-bit ULONG a plain cast would turn 0x100000000
// into 0, and the token would see no room at all.
ULONG room(CK_ULONG length) { return length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(length); }

}  // namespace

CK_RV pkcs11_token_rsa_handler::rsa_sign(pkcs11_object& key, const uint8_t* data, size_t length, uint8_t* out,
                                         CK_ULONG* out_length) {
    const size_t k = rsa_key_length(key);
    // The lower bound keeps k - 11 below from wrapping around, and the upper one is the 2048-bit
    // modulus length.
    if (k < 11 || k > 256) return CKR_KEY_SIZE_RANGE;
    CK_RV rv = CKR_OK;
    // A length query is answered here with k, before the data length is looked at and without a
    // signature being made.
    if (answer_length(out, out_length, k, &rv)) return rv;
    if (length > k - 11) return CKR_DATA_LEN_RANGE;
    pkcs11_container* container = nullptr;
    rv = container_manager(token_).open_container_of(token_, key, &container);
    if (rv != CKR_OK) return rv;
    std::vector<uint8_t> in(data, data + length);
    ULONG produced = room(*out_length);
    rv = SKF_RSASignEx(container->handle, signature_flag(key), hash_, in.data(), static_cast<ULONG>(length), out,
                       &produced);
    // Closed before the result is checked, so a failed signature does not leave the container
    // open.
    close_container(*container);
    if (rv != SAR_OK) return rv;
    // Signatures of 1024-bit and 2048-bit keys are the lengths accepted; for another length
    // *out_length keeps the caller's value.
    if (produced != 128 && produced != 256) return CKR_DEVICE_ERROR;
    *out_length = produced;
    return CKR_OK;
}

CK_RV pkcs11_token_rsa_handler::rsa_verify(pkcs11_object& key, const uint8_t* data, size_t length,
                                           ULONG hash_algorithm, const uint8_t* signature, size_t signature_length) {
    const size_t k = rsa_key_length(key);
    if (k < 11 || length > k - 11) return CKR_DATA_LEN_RANGE;
    // An RSA signature is as long as the modulus, so a 1024-bit key takes exactly 128 bytes.
    if (signature_length != k) return CKR_SIGNATURE_LEN_RANGE;
    // Must come before rsa_public_blob(), which needs both the modulus and the public exponent
    // among the attributes.
    CK_RV rv = container_manager(token_).load_value(token_, key);
    if (rv != CKR_OK) return rv;
    if (signature_length > 256) return CKR_DATA_LEN_RANGE;
    RSAPUBLICKEYBLOB blob;
    rv = rsa_public_blob(key, &blob);
    if (rv != CKR_OK) return rv;
    std::vector<uint8_t> in(data, data + length), sig(signature, signature + signature_length);
    token_.connect_if_needed();
    return verification_result(SKF_ExtRSAVerify(token_.device(), &blob, hash_algorithm, in.data(),
                                                static_cast<ULONG>(length), sig.data(),
                                                static_cast<ULONG>(signature_length)));
}

// Works in place: buffer is both input and output. The input must be exactly k bytes, since no
// padding is added here; a caller with shorter data has to pad it first.
CK_RV pkcs11_token_rsa_handler::rsa_public_raw(pkcs11_object& key, uint8_t* buffer, CK_ULONG* length) {
    const size_t k = rsa_key_length(key);
    if (*length != k) return CKR_DATA_LEN_RANGE;
    CK_RV rv = container_manager(token_).load_value(token_, key);
    if (rv != CKR_OK) return rv;
    RSAPUBLICKEYBLOB blob;
    rv = rsa_public_blob(key, &blob);
    if (rv != CKR_OK) return rv;
    token_.connect_if_needed();
    ULONG produced = room(*length);
    rv = SKF_ExtRSAPubKeyOperation(token_.device(), &blob, buffer, static_cast<ULONG>(k), buffer, &produced);
    if (rv == SAR_OK) *length = produced;
    return rv;
}

// The in-place counterpart with the private key, which is addressed through its container and
// signature flag instead of a blob. The result is the whole block, with any padding still in it.
CK_RV pkcs11_token_rsa_handler::rsa_private_raw(pkcs11_object& key, uint8_t* buffer, CK_ULONG* length) {
    const size_t k = rsa_key_length(key);
    if (*length != k) return CKR_DATA_LEN_RANGE;
    pkcs11_container* container = nullptr;
    CK_RV rv = container_manager(token_).open_container_of(token_, key, &container);
    if (rv != CKR_OK) return rv;
    ULONG produced = room(*length);
    rv = SKF_RSAPrivateOperation(container->handle, signature_flag(key), buffer, static_cast<ULONG>(k), buffer,
                                 &produced);
    if (rv == SAR_OK) *length = produced;
    return rv;
}

// The padding is made here and the device does just the raw public key operation. With k = 256 at
// most 245 data bytes fit, and the output is asked for as 256 bytes whatever the data length.
CK_RV pkcs11_token_rsa_handler::rsa_encrypt(pkcs11_object& key, const uint8_t* data, size_t length, uint8_t* out,
                                            CK_ULONG* out_length) {
    const size_t k = rsa_key_length(key);
    if (k < 11 || k > 256 || length > k - 11) return CKR_DATA_LEN_RANGE;
    CK_RV rv = CKR_OK;
    if (answer_length(out, out_length, k, &rv)) return rv;
    rv = container_manager(token_).load_value(token_, key);
    if (rv != CKR_OK) return rv;
    RSAPUBLICKEYBLOB blob;
    rv = rsa_public_blob(key, &blob);
    if (rv != CKR_OK) return rv;
    // A separate block of k bytes, so the caller's output is not touched if the padding fails.
    std::vector<uint8_t> padded(k);
    rv = pkcs1_type2_pad(k, padded.data(), data, length);
    if (rv != CKR_OK) return rv;
    token_.connect_if_needed();
    ULONG produced = room(*out_length);
    rv = SKF_ExtRSAPubKeyOperation(token_.device(), &blob, padded.data(), static_cast<ULONG>(k), out, &produced);
    if (rv == SAR_OK) *out_length = produced;
    return rv;
}

CK_RV pkcs11_token_rsa_handler::rsa_decrypt(pkcs11_object& key, const uint8_t* data, size_t length, uint8_t* out,
                                            CK_ULONG* out_length) {
    const size_t k = rsa_key_length(key);
    if (k < 11 || length != k) return CKR_DATA_LEN_RANGE;
    CK_RV rv = CKR_OK;
    // The room asked for is the longest possible plaintext, 245 bytes for k = 256, even when the
    // real one is shorter; the true length is known after the decryption. A short buffer is
    // reported as CKR_DATA_LEN_RANGE here, with *out_length already set to k - 11.
    if (answer_length(out, out_length, k - 11, &rv)) return rv == CKR_BUFFER_TOO_SMALL ? CKR_DATA_LEN_RANGE : rv;
    pkcs11_container* container = nullptr;
    rv = container_manager(token_).open_container_of(token_, key, &container);
    if (rv != CKR_OK) return rv;
    std::vector<uint8_t> in(data, data + length);
    ULONG produced = room(*out_length);
    rv = SKF_RSADecrypt(container->handle, signature_flag(key), in.data(), static_cast<ULONG>(k), out, &produced);
    if (rv == SAR_OK) *out_length = produced;
    return rv;
}

CK_RV pkcs11_token_rsa_handler::rsa_wrap(pkcs11_object& wrapped, uint8_t* out, pkcs11_object& wrapping_key,
                                         CK_ULONG* out_length) {
    // Loaded before rsa_encrypt() is called because that method reads the key length ahead of its
    // own load_value(), and a key without its modulus would give 0 there.
    CK_RV rv = container_manager(token_).load_value(token_, wrapping_key);
    if (rv != CKR_OK) return rv;
    const pkcs11_attribute* value = wrapped.attributes.find(CKA_VALUE);
    // Refused even for a length query, as this check comes before rsa_encrypt() looks at out.
    if (value == nullptr || value->value.size() > 64) return CKR_KEY_NOT_WRAPPABLE;
    return rsa_encrypt(wrapping_key, value->value.data(), value->value.size(), out, out_length);
}

CK_RV pkcs11_token_rsa_handler::rsa_generate_key_pair(pkcs11_object& public_key, pkcs11_object& private_key) {
    CK_ULONG bits = 0;
    // The size must be given on the public key's template; there is no default.
    if (public_key.attributes.read_ulong(CKA_MODULUS_BITS, &bits) != CKR_OK || (bits != 1024 && bits != 2048))
        return CKR_ATTRIBUTE_VALUE_INVALID;
    pkcs11_container* container = nullptr;
    CK_RV rv = prepare_key_pair(token_, public_key, private_key, &container);
    if (rv != CKR_OK) return rv;
    // Read after prepare_key_pair(), which may have copied the key spec from the private key's
    // template to the public one. The flag is 1 for key spec 2 and 0 otherwise, so keySpec below
    // is 2 or 1.
    const ULONG flag = signature_flag(public_key);
    const CK_ULONG keySpec = flag ? 2 : 1;
    RSAPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    rv = SKF_GenRSAKeyPairEx(container->handle, flag, static_cast<ULONG>(bits), &blob);
    if (rv != SAR_OK) return rv;
    bytes modulus, exponent;
    rv = rsa_public_values(blob, static_cast<ULONG>(bits), &modulus, &exponent);
    if (rv != CKR_OK) return rv;
    const std::string name = container->name_text();
    // Both halves get the modulus and public exponent. The generation call hands back a public
    // blob alone, so the private object gets no private values and finds its key through the
    // container name and key spec.
    for (pkcs11_object* key : {&public_key, &private_key}) {
        const bool is_public = key == &public_key;
        key->attributes.set_ulong(CKA_CLASS, is_public ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY);
        if (is_public) key->attributes.set_ulong(CKA_MODULUS_BITS, bits);
        key->attributes.set_ulong(CKA_KEY_TYPE, CKK_RSA);
        key->attributes.set(CKA_MODULUS, modulus.data(), modulus.size());
        key->attributes.set(CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size());
        key->attributes.set_bool(CKA_LOCAL, true);
        key->attributes.set_bool(CKA_TOKEN, true);
        key->attributes.set_ulong(VCOS_CKA_KEY_SPEC, keySpec);
        key->attributes.set_text(VCOS_CKA_CONTAINER_NAME, name.c_str());
    }
    // Passes the same key spec the objects now carry, because an ID derived from the container
    // name also depends on it.
    finish_key_pair_id(public_key, private_key, *container, keySpec);
    return CKR_OK;
}

}  // namespace pkcs11
