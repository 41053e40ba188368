/*
 * Runs SM2 through the token's SKF calls and converts between the flat byte strings of PKCS#11 and
 * the SKF blobs. Signing and decryption open the key's container and pass signature_flag(key) with
 * the call. Verification and encryption load the key's value, build a public-key blob from it and
 * connect the device if needed. Where there is an output buffer, a null one is answered with the
 * size before the token is reached. Key-pair generation fills both objects from the one public
 * blob the token returns.
 */
#include "pkcs11/handlers/pkcs11_token_sm2_handler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pkcs11/containers/key_blobs.h"
#include "pkcs11/containers/pkcs11_container_manager.h"
#include "pkcs11/handlers/key_handler_support.h"
#include "pkcs11/hash/sm2_user_hash.h"
#include "pkcs11/objects/vendor_attributes.h"
#include "pkcs11/token/core_calls.h"
#include "pkcs11/token/pkcs11_token.h"

namespace pkcs11 {
namespace {

// Goes to SKF_GenECCKeyPair only; the other SKF calls here take no algorithm identifier.
constexpr ULONG kSm2Algorithm = 0x00020100;

}  // namespace

CK_RV pkcs11_token_sm2_handler::sm2_sign(pkcs11_object& key, const uint8_t* data, size_t length, uint8_t* out,
                                         CK_ULONG* out_length) {
    // The size query comes before the check of the input length, so it answers 64 whatever length
    // is.
    if (out == nullptr) {
        *out_length = 64;
        return CKR_OK;
    }
    if (*out_length < 64) {
        *out_length = 64;
        return CKR_BUFFER_TOO_SMALL;
    }
    // The input is signed as it stands and not hashed here, so it must already be a 32-byte
    // digest.
    if (length != 32) return CKR_DATA_LEN_RANGE;
    pkcs11_container* container = nullptr;
    CK_RV rv = container_manager(token_).open_container_of(token_, key, &container);
    if (rv != CKR_OK) return rv;
    uint8_t digest[32];
    std::memcpy(digest, data, 32);
    ECCSIGNATUREBLOB signature;
    std::memset(&signature, 0, sizeof(signature));
    rv = SKF_ECCSignDataEx(container->handle, signature_flag(key), digest, 32, &signature);
    // Closed before the status is looked at, so a failed signature does not leave the container
    // open.
    close_container(*container);
    if (rv != SAR_OK) return rv;
    // The blob's r and s are right-aligned in 64-byte fields: the 32 significant bytes start at
    // offset 32. Out gets r in bytes 0 to 31 and s in bytes 32 to 63.
    std::memcpy(out, signature.r + 32, 32);
    std::memcpy(out + 32, signature.s + 32, 32);
    *out_length = 64;
    return CKR_OK;
}

// Takes data before key, unlike sm2_sign. Both lengths are checked before the key's value is
// loaded.
CK_RV pkcs11_token_sm2_handler::sm2_verify(const uint8_t* data, pkcs11_object& key, size_t length,
                                           const uint8_t* signature, size_t signature_length) {
    if (length != 32) return CKR_DATA_LEN_RANGE;
    if (signature_length != 64) return CKR_SIGNATURE_LEN_RANGE;
    CK_RV rv = container_manager(token_).load_value(token_, key);
    if (rv != CKR_OK) return rv;
    ECCPUBLICKEYBLOB blob;
    rv = sm2_public_blob(key, &blob);
    if (rv != CKR_OK) return rv;
    ECCSIGNATUREBLOB sig;
    // The first 32 bytes of each field must be zero, as r and s are copied into the last 32 only.
    std::memset(&sig, 0, sizeof(sig));
    std::memcpy(sig.r + 32, signature, 32);
    std::memcpy(sig.s + 32, signature + 32, 32);
    uint8_t digest[32];
    std::memcpy(digest, data, 32);
    token_.connect_if_needed();
    return verification_result(SKF_ECCVerify(token_.device(), &blob, digest, 32, &sig));
}

CK_RV pkcs11_token_sm2_handler::sm2_encrypt(pkcs11_object& key, const uint8_t* data, size_t length, uint8_t* out,
                                            CK_ULONG* out_length) {
    // The upper limit keeps needed within 32 bits, so neither the sum nor the cast to ULONG can
    // wrap. Empty input is refused, even for a size query.
    if (length == 0 || length > 0xFFFFFFFFu - kCipherOverhead) return CKR_DATA_LEN_RANGE;
    // 16 bytes of plaintext need 180 bytes of output.
    const size_t needed = length + kCipherOverhead;
    if (out == nullptr) {
        *out_length = needed;
        return CKR_OK;
    }
    if (*out_length < needed) {
        *out_length = needed;
        return CKR_BUFFER_TOO_SMALL;
    }
    CK_RV rv = container_manager(token_).load_value(token_, key);
    if (rv != CKR_OK) return rv;
    ECCPUBLICKEYBLOB blob;
    rv = sm2_public_blob(key, &blob);
    if (rv != CKR_OK) return rv;
    // The blob's cipher field runs on past its declared size.
    std::vector<uint8_t> cipher(sizeof(ECCCIPHERBLOB) + length, 0);
    std::vector<uint8_t> plain(data, data + length);
    token_.connect_if_needed();
    rv = SKF_ExtECCEncrypt(token_.device(), &blob, plain.data(), static_cast<ULONG>(length),
                           reinterpret_cast<ECCCIPHERBLOB*>(cipher.data()));
    if (rv != SAR_OK) return rv;
    const ECCCIPHERBLOB* c = reinterpret_cast<const ECCCIPHERBLOB*>(cipher.data());
    // CipherLen comes from the token. Holding it to length keeps produced within needed, and so
    // within both the caller's buffer and cipher.
    if (c->CipherLen > length) return CKR_DEVICE_ERROR;
    const size_t produced = kCipherOverhead + c->CipherLen;
    std::memcpy(out, cipher.data(), produced);
    *out_length = produced;
    return CKR_OK;
}

CK_RV pkcs11_token_sm2_handler::sm2_decrypt(pkcs11_object& key, const uint8_t* cipher, size_t length, uint8_t* out,
                                            CK_ULONG* out_length) {
    // The fixed part of the blob must be there before CipherLen can be read from it.
    if (length < kCipherOverhead || length > 0xFFFFFFFFu) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    // The length answered is that of the whole blob, an upper bound: a 200-byte input asks for 200
    // bytes, though its plaintext part is only 36.
    if (out == nullptr) {
        *out_length = length;
        return CKR_OK;
    }
    if (*out_length < length) {
        *out_length = length;
        return CKR_BUFFER_TOO_SMALL;
    }
    // Sized to at least the whole structure, since an input of 164 bytes or slightly more can be
    // shorter than sizeof(ECCCIPHERBLOB).
    std::vector<uint8_t> blob(std::max(length, sizeof(ECCCIPHERBLOB)), 0);
    std::memcpy(blob.data(), cipher, length);
    ECCCIPHERBLOB* c = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
    // The declared length must match the bytes given exactly: a 200-byte input must declare 36.
    if (c->CipherLen != length - kCipherOverhead) return CKR_ENCRYPTED_DATA_INVALID;
    pkcs11_container* container = nullptr;
    CK_RV rv = container_manager(token_).open_container_of(token_, key, &container);
    if (rv != CKR_OK) return rv;
    // Capped rather than just cast, because a 64-bit capacity of 0x100000000 would otherwise
    // become 0.
    ULONG produced = static_cast<ULONG>(std::min<CK_ULONG>(*out_length, 0xFFFFFFFFu));
    rv = SKF_ECCPrvKeyDecryptEx(container->handle, signature_flag(key), c, out, &produced);
    if (rv == SAR_OK) *out_length = produced;
    return rv;
}

CK_RV pkcs11_token_sm2_handler::sm2_generate_key_pair(pkcs11_object& public_key, pkcs11_object& private_key) {
    pkcs11_container* container = nullptr;
    CK_RV rv = prepare_key_pair(token_, public_key, private_key, &container);
    if (rv != CKR_OK) return rv;
    ECCPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    rv = SKF_GenECCKeyPair(container->handle, kSm2Algorithm, &blob);
    if (rv != SAR_OK) return rv;
    // The token makes the container's signature pair.
    const CK_ULONG keySpec = 2;
    // Point and Z are both computed from the returned blob, so the two objects and the stored Z
    // describe the same key.
    const bytes point = sm2_ec_point(blob);
    uint8_t z[32];
    CK_ULONG z_length = 0;
    sm2_compute_z(blob, z, &z_length);
    const std::string name = container->name_text();
    for (pkcs11_object* key : {&public_key, &private_key}) {
        const bool is_public = key == &public_key;
        key->attributes.set_ulong(CKA_CLASS, is_public ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY);
        key->attributes.set_ulong(CKA_KEY_TYPE, VCOS_CKK_SM2);
        key->attributes.set_bool(CKA_LOCAL, true);
        key->attributes.set_bool(CKA_TOKEN, true);
        // Only the public object gets the blob and Z; the private object is tied to its key by
        // container name and key spec.
        if (is_public) {
            key->attributes.set(CKA_VALUE, &blob, sizeof(blob));
            key->attributes.set(VCOS_CKA_SM2_Z, z, z_length);
        }
        key->attributes.set(CKA_EC_POINT, point.data(), point.size());
        key->attributes.set_ulong(VCOS_CKA_KEY_SPEC, keySpec);
        key->attributes.set_text(VCOS_CKA_CONTAINER_NAME, name.c_str());
    }
    // Runs last, when both objects carry their class, point and container name.
    finish_key_pair_id(public_key, private_key, *container, keySpec);
    return CKR_OK;
}

}  // namespace pkcs11
