/*
 * Turns object attributes into what the token's key calls take, and settles the names of a new key
 * pair. The blob and length helpers read the attributes and accept integers with leading zeros. A
 * key pair passes through here twice: prepare_key_pair() makes both halves agree on container name
 * and key spec and opens the container before the key is generated, and finish_key_pair_id() sets
 * the shared CKA_ID and label afterwards.
 */
#include "pkcs11/handlers/key_handler_support.h"

#include <openssl/rand.h>

#include <cstring>
#include <string>

#include "pkcs11/containers/container_names.h"
#include "pkcs11/containers/key_blobs.h"
#include "pkcs11/containers/pkcs11_container_manager.h"
#include "pkcs11/objects/class_defaults.h"
#include "pkcs11/objects/vendor_attributes.h"
#include "pkcs11/token/pkcs11_token.h"

namespace pkcs11 {
namespace {

constexpr size_t kNameLimit = 256;

// Null means missing or longer than limit, and callers can't tell which. A 300-byte container name
// therefore counts as not given in prepare_key_pair().
const pkcs11_attribute* bounded(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, size_t limit) {
    const pkcs11_attribute* a = object.attributes.find(type);
    return a != nullptr && a->value.size() <= limit ? a : nullptr;
}

}  // namespace

// A missing or unreadable key spec gives 0, the same as key spec 1.
ULONG signature_flag(const pkcs11_object& key) {
    CK_ULONG keySpec = 1;
    return key.attributes.read_ulong(VCOS_CKA_KEY_SPEC, &keySpec) == CKR_OK && keySpec == 2 ? 1 : 0;
}

// CKA_MODULUS_BITS of 2048 gives 256. When it is missing or 0, a 257-byte modulus with one leading
// zero also gives 256. With neither attribute the result is 0, which callers must refuse before
// they subtract from it.
size_t rsa_key_length(const pkcs11_object& key) {
    CK_ULONG bits = 0;
    if (key.attributes.read_ulong(CKA_MODULUS_BITS, &bits) == CKR_OK && bits != 0) return bits / 8;
    const pkcs11_attribute* modulus = key.attributes.find(CKA_MODULUS);
    return modulus ? strip_leading_zeros(modulus->value.data(), modulus->value.size()).size() : 0;
}

CK_RV rsa_public_blob(const pkcs11_object& key, RSAPUBLICKEYBLOB* blob) {
    std::memset(blob, 0, sizeof(*blob));
    const pkcs11_attribute* modulus = key.attributes.find(CKA_MODULUS);
    const pkcs11_attribute* exponent = key.attributes.find(CKA_PUBLIC_EXPONENT);
    if (modulus == nullptr || exponent == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    // A 2048-bit modulus is often written as 257 bytes with a zero in front; it fits the blob's
    // field once that byte is dropped.
    bytes n = strip_leading_zeros(modulus->value.data(), modulus->value.size());
    bytes e = strip_leading_zeros(exponent->value.data(), exponent->value.size());
    if (n.empty() || !right_align(n, blob->Modulus, sizeof(blob->Modulus)) ||
        !right_align(e, blob->PublicExponent, sizeof(blob->PublicExponent)))
        return CKR_ATTRIBUTE_VALUE_INVALID;
    blob->AlgID = 0x00010000;
    // Counted from the stripped bytes, so 128 bytes give 1024 whatever CKA_MODULUS_BITS says.
    blob->BitLen = static_cast<ULONG>(8 * n.size());
    return CKR_OK;
}

CK_RV sm2_public_blob(const pkcs11_object& key, ECCPUBLICKEYBLOB* blob) {
    std::memset(blob, 0, sizeof(*blob));
    const pkcs11_attribute* point = bounded(key, CKA_EC_POINT, 256);
    if (point == nullptr || point->value.size() < 65) return CKR_ATTRIBUTE_VALUE_INVALID;
    // Counting from the end skips whatever precedes the coordinates: a plain 65-byte point 04 X Y
    // starts at offset 1, and the same point inside a DER octet string, 67 bytes, starts at offset
    // 3.
    const uint8_t* xy = point->value.data() + point->value.size() - 64;
    blob->BitLen = 256;
    // Each 32-byte coordinate goes in at offset 32 of its field; the bytes before it stay zero
    // from the memset.
    std::memcpy(blob->XCoordinate + 32, xy, 32);
    std::memcpy(blob->YCoordinate + 32, xy + 32, 32);
    return CKR_OK;
}

CK_RV verification_result(ULONG token_result) {
    if (token_result == SAR_HASHNOTEQUALERR || token_result == SAR_INDATAERR) return CKR_SIGNATURE_INVALID;
    return token_result;
}

// With k = 128 and 16 data bytes the filler is 109 bytes at 2 to 110, the zero separator is at 111
// and the data starts at 112. The caller's buffer must hold k bytes.
CK_RV pkcs1_type2_pad(size_t k, uint8_t* out, const uint8_t* data, size_t length) {
    // The 11 bytes are the three fixed ones and the minimum of eight filler bytes.
    if (length + 11 > k) return CKR_DATA_LEN_RANGE;
    out[0] = 0x00;
    out[1] = 0x02;
    const size_t filler = k - length - 3;
    for (size_t i = 0; i < filler;) {
        uint8_t b = 0;
        if (RAND_bytes(&b, 1) != 1) return CKR_FUNCTION_FAILED;
        // A zero is drawn again, as it would be read as the separator and end the filler early.
        // The index moves on just for an accepted byte.
        if (b != 0) out[2 + i++] = b;
    }
    out[k - length - 1] = 0x00;
    if (length) std::memcpy(out + k - length, data, length);
    return CKR_OK;
}

namespace {

// True when no caller gave the object a label: it has its class's default.
bool default_labelled(const pkcs11_object& object) {
    // A caller's label with the same text as the default counts as the default too. The comparison
    // includes the terminating zero, so the same text stored without it counts as a caller's
    // label.
    const char* text = default_label(object.object_class());
    const pkcs11_attribute* label = object.attributes.find(CKA_LABEL);
    return label == nullptr || (text != nullptr && label->value == bytes(text, text + std::strlen(text) + 1));
}

// One label on both halves of a key pair: a caller's label of one half goes to the other, and
// halves without one get the container's name.
void share_key_pair_label(pkcs11_object& public_key, pkcs11_object& private_key, const std::string& name) {
    // Both answers are taken before either label is written. When both halves have a caller's
    // label, neither is changed, even if they differ.
    const bool p_default = default_labelled(public_key), q_default = default_labelled(private_key);
    if (p_default && q_default) {
        public_key.attributes.set_text(CKA_LABEL, name.c_str());
        private_key.attributes.set_text(CKA_LABEL, name.c_str());
    } else if (p_default || q_default) {
        pkcs11_object& from = p_default ? private_key : public_key;
        pkcs11_object& to = p_default ? public_key : private_key;
        // The label can't be null here: an object without one counts as default labelled, and from
        // is the half that is not.
        const pkcs11_attribute* label = from.attributes.find(CKA_LABEL);
        to.attributes.set(CKA_LABEL, label->value.data(), label->value.size());
    }
}

}  // namespace

CK_RV prepare_key_pair(pkcs11_token& token, pkcs11_object& public_key, pkcs11_object& private_key,
                       pkcs11_container** container) {
    const pkcs11_attribute* p_name = bounded(public_key, VCOS_CKA_CONTAINER_NAME, kNameLimit);
    const pkcs11_attribute* q_name = bounded(private_key, VCOS_CKA_CONTAINER_NAME, kNameLimit);
    pkcs11_container_manager& containers = container_manager(token);
    if (p_name == nullptr && q_name == nullptr) {
        public_key.attributes.set_text(VCOS_CKA_CONTAINER_NAME, containers.new_name().c_str());
        // Read back from the public key, so both halves hold the same stored bytes; p_name is
        // still null here.
        private_key.attributes.set(VCOS_CKA_CONTAINER_NAME, public_key.attributes.find(VCOS_CKA_CONTAINER_NAME)->value.data(),
                                   public_key.attributes.length(VCOS_CKA_CONTAINER_NAME));
    } else if (p_name == nullptr) {
        public_key.attributes.set(VCOS_CKA_CONTAINER_NAME, q_name->value.data(), q_name->value.size());
    } else if (q_name == nullptr) {
        private_key.attributes.set(VCOS_CKA_CONTAINER_NAME, p_name->value.data(), p_name->value.size());
    }
    const pkcs11_attribute* p_id = bounded(public_key, CKA_ID, kNameLimit);
    const pkcs11_attribute* q_id = bounded(private_key, CKA_ID, kNameLimit);
    // Checked before the container is opened or created, so contradicting IDs leave no new
    // container on the token.
    if (p_id != nullptr && q_id != nullptr && p_id->value != q_id->value) return CKR_TEMPLATE_INCONSISTENT;
    CK_ULONG keySpec = 1;
    // The public key's key spec wins: 2 there and 1 on the private key makes both 2. With none
    // given, both become 1.
    if (public_key.attributes.read_ulong(VCOS_CKA_KEY_SPEC, &keySpec) == CKR_OK) {
        private_key.attributes.set_ulong(VCOS_CKA_KEY_SPEC, keySpec);
    } else if (private_key.attributes.read_ulong(VCOS_CKA_KEY_SPEC, &keySpec) == CKR_OK) {
        public_key.attributes.set_ulong(VCOS_CKA_KEY_SPEC, keySpec);
    } else {
        public_key.attributes.set_ulong(VCOS_CKA_KEY_SPEC, 1);
        private_key.attributes.set_ulong(VCOS_CKA_KEY_SPEC, 1);
    }
    return containers.open_or_create_container_of(token, public_key, container);
}

void finish_key_pair_id(pkcs11_object& public_key, pkcs11_object& private_key, const pkcs11_container& container,
                        CK_ULONG keySpec) {
    const pkcs11_attribute* p_id = public_key.attributes.find(CKA_ID);
    const pkcs11_attribute* q_id = private_key.attributes.find(CKA_ID);
    // The ID is copied out first because p_id and q_id point into the attributes that the calls
    // below overwrite. An empty CKA_ID counts as missing, and the public key's ID is preferred.
    bytes id;
    if (p_id != nullptr && !p_id->value.empty()) id = p_id->value;
    else if (q_id != nullptr && !q_id->value.empty()) id = q_id->value;
    else id = container_object_id(container.name_text(), keySpec == 2);
    public_key.attributes.set(CKA_ID, id.data(), id.size());
    private_key.attributes.set(CKA_ID, id.data(), id.size());
    share_key_pair_label(public_key, private_key, container.name_text());
}

}  // namespace pkcs11
