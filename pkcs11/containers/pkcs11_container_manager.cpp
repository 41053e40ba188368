/*
 * Maps PKCS#11 keys and certificates onto the containers of the token's application, in both
 * directions. Loading lists the containers and builds objects from their summaries; public key
 * values follow later through load_value. Storing names a container, opens or creates it and
 * imports into it, while removing deletes one half's key pair or certificate and then the
 * container once it is empty. An object finds its container by VCOS_CKA_CONTAINER_NAME and its
 * half by VCOS_CKA_KEY_SPEC, where 2 is signature. The methods share list_, whose records keep
 * their opened handles, and the token's object store.
 */
#include "pkcs11/containers/pkcs11_container_manager.h"

#include <cstring>
#include <vector>

#include "pkcs11/certificates/certificate_attributes.h"
#include "pkcs11/containers/container_map.h"
#include "pkcs11/containers/container_names.h"
#include "pkcs11/containers/key_blobs.h"
#include "pkcs11/hash/sm2_user_hash.h"
#include "pkcs11/objects/vendor_attributes.h"
#include "pkcs11/token/core_calls.h"
#include "pkcs11/token/pkcs11_token.h"
#include "pkcs11/token/token_objects.h"

namespace pkcs11 {
namespace {

// Counts the terminating zero, like pkcs11_container::kNameSize; it also bounds the CKA_ID used
// for matching and the EC point read for an import.
constexpr size_t kNameLimit = 256;
// Bounds the matches examined for a certificate and the objects collected for one container
// deletion.
constexpr size_t kSearchLimit = 64;
// The room offered for a certificate read.
constexpr size_t kCertificateRoom = 16384;

// A missing or unreadable attribute counts as 1, the exchange half, so callers need no error path.
CK_ULONG key_spec(const pkcs11_object& object) {
    CK_ULONG keySpec = 1;
    if (object.attributes.read_ulong(VCOS_CKA_KEY_SPEC, &keySpec) != CKR_OK) return 1;
    return keySpec;
}

// TRUE selects the signature half in the SKF calls; a spec other than 2 goes to the exchange half.
BOOL sign_flag(const pkcs11_object& object) { return key_spec(object) == 2 ? TRUE : FALSE; }

// The container name an object names (up to its zero); empty when it has none or it is too long.
std::string container_name_of(const pkcs11_object& object) {
    const pkcs11_attribute* a = object.attributes.find(VCOS_CKA_CONTAINER_NAME);
    if (a == nullptr || a->value.empty() || a->value.size() > kNameLimit) return {};
    // The stored text may come with or without its zero: "abc" in 3 bytes and "abc" in 4 bytes
    // give the same name.
    size_t end = 0;
    while (end < a->value.size() && a->value[end] != 0) ++end;
    return std::string(a->value.begin(), a->value.begin() + end);
}

void set_bytes(pkcs11_object& object, CK_ATTRIBUTE_TYPE type, const bytes& value) {
    object.attributes.set(type, value.data(), value.size());
}

CK_RV read_key_type(const pkcs11_object& object, CK_ULONG* key_type) {
    *key_type = CKK_RSA;
    // A missing type means RSA, but one that is present and cannot be read is an error.
    if (!object.attributes.has(CKA_KEY_TYPE)) return CKR_OK;
    return object.attributes.read_ulong(CKA_KEY_TYPE, key_type);
}

// The value of an attribute, or empty.
bytes value_of(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type) {
    const pkcs11_attribute* a = object.attributes.find(type);
    return a ? a->value : bytes{};
}

// Sets what keys and certificates from a container have in common. CKA_ID comes from the name and
// the half, so a certificate and the key pair of the same half get equal IDs: for the name "A", 41
// 00 53 with spec 2 and 41 00 with spec 1.
std::unique_ptr<pkcs11_object> new_container_object(CK_OBJECT_CLASS object_class, const std::string& name,
                                                    CK_ULONG keySpec) {
    std::unique_ptr<pkcs11_object> object = pkcs11_object::build(object_class, nullptr, 0, 0);
    object->attributes.set_ulong(CKA_CLASS, object_class);
    set_bytes(*object, CKA_ID, container_object_id(name, keySpec == 2));
    object->attributes.set_bool(CKA_TOKEN, true);
    object->attributes.set_ulong(VCOS_CKA_KEY_SPEC, keySpec);
    object->attributes.set_text(VCOS_CKA_CONTAINER_NAME, name.c_str());
    object->set_class(object_class);
    return object;
}

// Adds the public and the private object of one half without touching the card. The modulus or the
// point is not set here; load_value fetches it.
void add_key_pair(pkcs11_token& token, const std::string& name, CK_ULONG keySpec, BYTE type, ULONG bits) {
    CK_KEY_TYPE key_type = type == 1 ? CKK_RSA : VCOS_CKK_SM2;
    for (CK_OBJECT_CLASS object_class : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
        auto key = new_container_object(object_class, name, keySpec);
        // Both halves carry one label, the container's name: consumers pair keys by ID and label.
        key->attributes.set_text(CKA_LABEL, name.c_str());
        key->attributes.set_ulong(CKA_KEY_TYPE, key_type);
        // load_rsa_public_values refuses a key without this attribute, so the size from the
        // summary has to be kept here.
        if (type == 1) key->attributes.set_ulong(CKA_MODULUS_BITS, bits);
        key->attributes.set_bool(CKA_LOCAL, true);
        if (object_class == CKO_PUBLIC_KEY) {
            key->attributes.set_bool(CKA_VERIFY, true);
            key->attributes.set_bool(CKA_ENCRYPT, true);
        } else {
            key->attributes.set_bool(CKA_DECRYPT, true);
            key->attributes.set_bool(CKA_SIGN, true);
        }
        token.objects.add(std::move(key));
    }
}

// The key object of the other class with the same CKA_ID.
pkcs11_object* partner_of(pkcs11_token& token, const pkcs11_object& object) {
    return token.objects.find_by_id(object, object.object_class() == CKO_PRIVATE_KEY ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY);
}

}  // namespace

pkcs11_container_manager& container_manager(pkcs11_token& token) {
    // The cast gives null both for an empty slot and for an object of another type; either way a
    // new manager with an empty list takes the slot.
    auto* manager = dynamic_cast<pkcs11_container_manager*>(token.containers.get());
    if (manager == nullptr) {
        token.containers = std::make_unique<pkcs11_container_manager>();
        manager = static_cast<pkcs11_container_manager*>(token.containers.get());
    }
    return *manager;
}

// Container list.

CK_RV pkcs11_container_manager::refresh_containers(pkcs11_token& token, size_t* count) {
    // This closes the handles and frees the records, so container pointers obtained earlier must
    // not be used after a refresh.
    list_.clear();
    *count = 0;
    if (token.application() == nullptr) return CKR_DEVICE_ERROR;
    std::vector<std::string> names;
    ULONG rv = enum_container_names(token.application(), &names);
    if (rv != SAR_OK) return rv;
    // A name that the token lists twice gets one record.
    for (const std::string& name : names)
        if (list_.find(name) == nullptr) list_.append(name);  // names the list cannot hold are left out
    *count = list_.all().size();
    return CKR_OK;
}

// Works in two calls: a null buffer asks for the length, then the names are copied, each with its
// zero and with no extra zero at the end. "ab" and "cde" need 3 + 4 = 7 bytes. A buffer that is
// too short receives nothing but the needed length.
CK_RV pkcs11_container_manager::list_container_names(pkcs11_token& token, char* buffer, CK_ULONG* length) {
    // Only an empty list is read from the token; otherwise the answer comes from the records in
    // memory.
    if (list_.empty()) {
        size_t count = 0;
        CK_RV rv = refresh_containers(token, &count);
        if (rv != CKR_OK) return rv;
    }
    CK_ULONG total = 0;
    for (const auto& record : list_.all()) total += record->name_length;
    if (buffer == nullptr) {
        *length = total;
        return CKR_OK;
    }
    if (total > *length) {
        *length = total;
        return CKR_DATA_LEN_RANGE;
    }
    CK_ULONG at = 0;
    for (const auto& record : list_.all()) {
        std::memcpy(buffer + at, record->name, record->name_length);
        at += record->name_length;
    }
    *length = total;
    return CKR_OK;
}

CK_RV pkcs11_container_manager::create_container(pkcs11_token& token, const std::string& name) {
    if (list_.find(name) != nullptr) return kContainerListed;
    // The same test as in append: 255 characters pass and 256 do not. It runs before the card is
    // changed and is the reason why append's result can be used below without a null check.
    if (name.empty() || name.size() + 1 > pkcs11_container::kNameSize) return CKR_ARGUMENTS_BAD;
    if (token.application() == nullptr) return CKR_DEVICE_ERROR;
    HCONTAINER handle = nullptr;
    ULONG rv = SKF_CreateContainer(token.application(), const_cast<LPSTR>(name.c_str()), &handle);
    if (rv != SAR_OK) {
        // A handle handed out together with an error has no record to own it, so it is closed
        // here.
        if (handle != nullptr) SKF_CloseContainer(handle);
        return rv;
    }
    // The record takes over the handle, so the new container is already open for the import that
    // usually follows.
    list_.append(name)->handle = handle;
    update_map(token);
    return CKR_OK;
}

CK_RV pkcs11_container_manager::delete_container(pkcs11_token& token, const std::string& name) {
    pkcs11_container* container = list_.find(name);
    if (container == nullptr) return kContainerNotListed;
    // Closing first keeps the record from holding a handle to a deleted container. If the deletion
    // fails, the record stays listed with a null handle and open() gets a new one on the next use.
    close_container(*container);
    ULONG rv = SKF_DeleteContainer(token.application(), const_cast<LPSTR>(name.c_str()));
    if (rv != SAR_OK) return rv;
    list_.remove(container);
    update_map(token);
    return CKR_OK;
}

CK_RV pkcs11_container_manager::open(pkcs11_token& token, pkcs11_container& container) {
    // A handle is kept in its record after the first opening, so methods may call open() before
    // each use at no cost.
    if (container.handle != nullptr) return CKR_OK;
    if (token.application() == nullptr) return CKR_DEVICE_ERROR;
    return SKF_OpenContainer(token.application(), container.name, &container.handle);
}

// The container must be open already. The values come from the card on each call and are not kept,
// so they reflect earlier imports and deletions.
CK_RV pkcs11_container_manager::summary_of(pkcs11_container& container, container_summary* s) {
    return SKF_GetContainerInfo(container.handle, &s->type, &s->sign_bits, &s->exchange_bits, &s->sign_certificate,
                                &s->exchange_certificate);
}

CK_RV pkcs11_container_manager::container_info(pkcs11_token& token, const std::string& name,
                                               container_summary* summary) {
    pkcs11_container* container = list_.find(name);
    if (container == nullptr) return kContainerNotListed;
    CK_RV rv = open(token, *container);
    if (rv != CKR_OK) return rv;
    return summary_of(*container, summary);
}

// Searches the list in memory only; an object without a usable name and a name that is not listed
// both give null.
pkcs11_container* pkcs11_container_manager::find_container_of(const pkcs11_object& object) const {
    std::string name = container_name_of(object);
    return name.empty() ? nullptr : list_.find(name);
}

// The pointer handed back belongs to list_ and ends with a refresh or with the deletion of the
// container. It is null when the result is kContainerNotListed.
CK_RV pkcs11_container_manager::open_container_of(pkcs11_token& token, const pkcs11_object& object,
                                                  pkcs11_container** container) {
    *container = find_container_of(object);
    if (*container == nullptr) return kContainerNotListed;
    return open(token, **container);
}

CK_RV pkcs11_container_manager::open_or_create_container_of(pkcs11_token& token, const pkcs11_object& object,
                                                            pkcs11_container** container) {
    std::string name = container_name_of(object);
    // An object without a name creates nothing here and ends in open_container_of with
    // kContainerNotListed, which is why store() names the object first.
    if (!name.empty() && list_.find(name) == nullptr) {
        CK_RV rv = create_container(token, name);
        if (rv != CKR_OK) return rv;
    }
    return open_container_of(token, object, container);
}

void pkcs11_container_manager::update_map(pkcs11_token& token) {
    write_container_map(token.application(), "");  // the change's own result is what counts
}

std::string pkcs11_container_manager::new_name() const {
    // Uniqueness is judged by list_ alone, without asking the card, so the list has to be filled
    // before a name is drawn.
    return new_container_name([&](const std::string& name) { return list_.find(name) != nullptr; });
}

// Objects from containers.

CK_RV pkcs11_container_manager::load(pkcs11_token& token) {
    size_t count = 0;
    CK_RV rv = refresh_containers(token, &count);
    if (rv != CKR_OK) return rv;
    for (const auto& record : list_.all()) make_container_objects(token, *record);
    return CKR_OK;
}

void pkcs11_container_manager::make_container_objects(pkcs11_token& token, pkcs11_container& container) {
    container_summary s;
    // A container that cannot be opened or described is left out, and load() goes on with the next
    // one.
    if (open(token, container) != CKR_OK || summary_of(container, &s) != SAR_OK) return;
    const std::string name = container.name_text();
    // Other type values give no keys, but the certificate flags below are still looked at.
    if (s.type == 1 || s.type == 2) {
        // Zero bits mean that the half has no key pair. Type 1 with 2048 signature bits and 0
        // exchange bits adds one RSA pair with spec 2 and an ID ending in 'S'.
        if (s.sign_bits != 0) add_key_pair(token, name, 2, s.type, s.sign_bits);
        if (s.exchange_bits != 0) add_key_pair(token, name, 1, s.type, s.exchange_bits);
    }
    const std::pair<BYTE, CK_ULONG> certificates[] = {{s.sign_certificate, 2}, {s.exchange_certificate, 1}};
    for (const auto& certificate : certificates) {
        if (!certificate.first) continue;
        auto object = new_container_object(CKO_CERTIFICATE, name, certificate.second);
        object->attributes.set_ulong(CKA_CERTIFICATE_TYPE, CKC_X_509);
        // Unlike the keys, a certificate is read in full right away; when that fails the object is
        // dropped instead of being added half filled.
        if (load_certificate_values(token, *object) == CKR_OK) token.objects.add(std::move(object));
    }
}

// One attribute tells whether the card was already read: CKA_VALUE for a certificate, CKA_MODULUS
// for RSA and CKA_EC_POINT for the other key types. A repeated call therefore costs no card
// access.
CK_RV pkcs11_container_manager::load_value(pkcs11_token& token, pkcs11_object& object) {
    if (container_name_of(object).empty()) return CKR_OK;  // not a container's object
    if (object.object_class() == CKO_CERTIFICATE)
        return object.attributes.has(CKA_VALUE) ? CKR_OK : load_certificate_values(token, object);
    CK_ULONG key_type = CKK_RSA;
    CK_RV rv = read_key_type(object, &key_type);
    if (rv != CKR_OK) return rv;
    if (key_type == CKK_RSA) return object.attributes.has(CKA_MODULUS) ? CKR_OK : load_rsa_public_values(token, object);
    return object.attributes.has(CKA_EC_POINT) ? CKR_OK : load_sm2_public_values(token, object);
}

CK_RV pkcs11_container_manager::export_public_key(pkcs11_token& token, const pkcs11_object& object, void* blob,
                                                  size_t size, ULONG* length, pkcs11_container** container) {
    CK_RV rv = open_container_of(token, object, container);
    if (rv != CKR_OK) return rv;
    // Bytes that the card does not write read as zero. The length goes in as the room offered and
    // comes back as the card's answer, which the callers compare with what they need.
    std::memset(blob, 0, size);
    *length = static_cast<ULONG>(size);
    return SKF_ExportPublicKey((*container)->handle, sign_flag(object), static_cast<BYTE*>(blob), length);
}

// One export serves both halves of the pair: the modulus and exponent are also set on the partner,
// so a later load_value for it finds CKA_MODULUS and returns at once.
CK_RV pkcs11_container_manager::load_rsa_public_values(pkcs11_token& token, pkcs11_object& object) {
    CK_ULONG bits = 0;
    // The size has to come from the object, because it decides which trailing bytes of the modulus
    // field are taken.
    if (object.attributes.read_ulong(CKA_MODULUS_BITS, &bits) != CKR_OK) return CKR_KEY_SIZE_RANGE;
    pkcs11_container* container = nullptr;
    RSAPUBLICKEYBLOB blob;
    ULONG length = 0;
    CK_RV rv = export_public_key(token, object, &blob, sizeof(blob), &length, &container);
    if (rv != CKR_OK) return rv;
    // An answer shorter than the modulus alone, 256 bytes for 2048 bits, cannot hold the key.
    if (length < bits / 8) return CKR_DEVICE_ERROR;
    bytes modulus, exponent;
    rv = rsa_public_values(blob, static_cast<ULONG>(bits), &modulus, &exponent);
    if (rv != CKR_OK) return rv;
    // The search goes by CKA_ID, so it has to come before the public key's ID is set below. The
    // partner may be missing, hence the null checks.
    pkcs11_object* partner = partner_of(token, object);
    pkcs11_object* public_key = object.object_class() == CKO_PUBLIC_KEY ? &object : partner;
    pkcs11_object* private_key = object.object_class() == CKO_PUBLIC_KEY ? partner : &object;
    const bytes id = container_object_id(container->name_text(), key_spec(object) == 2);
    if (public_key != nullptr) {
        set_bytes(*public_key, CKA_ID, id);
        public_key->attributes.set_ulong(CKA_MODULUS_BITS, bits);
        public_key->attributes.set_ulong(CKA_KEY_TYPE, CKK_RSA);
        set_bytes(*public_key, CKA_MODULUS, modulus);
        set_bytes(*public_key, CKA_PUBLIC_EXPONENT, exponent);
    }
    if (private_key != nullptr) {
        private_key->attributes.set_ulong(CKA_MODULUS_BITS, bits);
        set_bytes(*private_key, CKA_MODULUS, modulus);
        set_bytes(*private_key, CKA_PUBLIC_EXPONENT, exponent);
    }
    return CKR_OK;
}

CK_RV pkcs11_container_manager::load_sm2_public_values(pkcs11_token& token, pkcs11_object& object) {
    pkcs11_container* container = nullptr;
    ECCPUBLICKEYBLOB blob;
    ULONG length = 0;
    CK_RV rv = export_public_key(token, object, &blob, sizeof(blob), &length, &container);
    if (rv != CKR_OK) return rv;
    // The coordinates are taken from fixed places in the blob, so a partly filled one is refused.
    if (length < sizeof(blob)) return CKR_DEVICE_ERROR;
    const bytes point = sm2_ec_point(blob);
    uint8_t z[32];
    CK_ULONG z_length = 0;
    // Z is computed from the public key blob once and then stored with both halves.
    sm2_compute_z(blob, z, &z_length);
    // The blob as it lies in memory, fields and padding included, becomes the public key's
    // CKA_VALUE.
    const bytes blob_bytes(reinterpret_cast<const uint8_t*>(&blob), reinterpret_cast<const uint8_t*>(&blob) + sizeof(blob));
    const bytes id = container_object_id(container->name_text(), key_spec(object) == 2);
    pkcs11_object* partner = partner_of(token, object);
    pkcs11_object* public_key = object.object_class() == CKO_PUBLIC_KEY ? &object : partner;
    pkcs11_object* private_key = object.object_class() == CKO_PUBLIC_KEY ? partner : &object;
    for (pkcs11_object* key : {public_key, private_key}) {
        if (key == nullptr) continue;
        if (key == &object) set_bytes(*key, CKA_ID, id);
        key->attributes.set_ulong(CKA_KEY_TYPE, VCOS_CKK_SM2);
        // Public key only: on a private key CKA_VALUE is the secret number that
        // store_sm2_private_key reads and removes.
        if (key == public_key) set_bytes(*key, CKA_VALUE, blob_bytes);
        set_bytes(*key, CKA_EC_POINT, point);
        key->attributes.set(VCOS_CKA_SM2_Z, z, z_length);
    }
    return CKR_OK;
}

CK_RV pkcs11_container_manager::load_certificate_values(pkcs11_token& token, pkcs11_object& object) {
    pkcs11_container* container = nullptr;
    CK_RV rv = open_container_of(token, object, &container);
    if (rv != CKR_OK) return rv;
    // One read into a buffer of the usual room; a longer certificate is read again at its length.
    bytes der(kCertificateRoom);
    ULONG length = static_cast<ULONG>(der.size());
    rv = SKF_ExportCertificate(container->handle, sign_flag(object), der.data(), &length);
    // The second read needs both the error and a length above the room: an answer of 20000 grows
    // the buffer from 16384 to 20000, while the error with a smaller length is passed on.
    if (rv == SAR_BUFFER_TOO_SMALL && length > der.size()) {
        der.resize(length);
        rv = SKF_ExportCertificate(container->handle, sign_flag(object), der.data(), &length);
    }
    if (rv != SAR_OK) return rv;
    // Resizing to a length beyond the buffer would add zero bytes that the card never sent, so
    // such an answer is an error.
    if (length > der.size()) return CKR_DEVICE_ERROR;
    der.resize(length);
    // Replaces an ID the object had before, so that the certificate matches the keys of its half
    // as add_key_pair names them.
    set_bytes(object, CKA_ID, container_object_id(container->name_text(), key_spec(object) == 2));
    object.attributes.set_ulong(CKA_CLASS, CKO_CERTIFICATE);
    object.attributes.set_bool(CKA_TOKEN, true);
    set_bytes(object, CKA_VALUE, der);
    object.attributes.set_ulong(CKA_VALUE_LEN, der.size());
    object.attributes.set_ulong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    return fill_certificate_attributes(der.data(), der.size(), object);
}

// Writing objects into containers.

CK_RV pkcs11_container_manager::store(pkcs11_token& token, pkcs11_object& object) {
    // Naming below compares new names with list_, and the import looks its container up there, so
    // this has to come first.
    CK_RV rv = ensure_containers_loaded(token);
    if (rv != CKR_OK) return rv;
    if (object.object_class() == CKO_CERTIFICATE) {
        name_certificate_container(token, object);
        rv = store_certificate(token, object);
    } else if (object.object_class() == CKO_PRIVATE_KEY) {
        name_private_key_container(object);
        rv = store_private_key(token, object);
    } else {
        // Other classes succeed with nothing written. A public key reaches the card together with
        // its private key.
        return CKR_OK;
    }
    // Without a caller's CKA_ID the object gets the one its container gives it on every load.
    if (rv == CKR_OK && object.attributes.length(CKA_ID) == 0)
        set_bytes(object, CKA_ID, container_object_id(container_name_of(object), key_spec(object) == 2));
    return rv;
}

// Puts a certificate beside its key: an object with the same CKA_ID lends its container name and
// its half. Without such a match the certificate gets a new name and, unless it already has a
// spec, the exchange half. A name set by the caller is kept.
void pkcs11_container_manager::name_certificate_container(pkcs11_token& token, pkcs11_object& object) {
    if (!container_name_of(object).empty()) return;
    std::string name;
    const pkcs11_attribute* id = object.attributes.find(CKA_ID);
    if (id != nullptr && id->value.size() <= kNameLimit) {
        size_t seen = 0;
        // Stops at the first match that names a container, or after 64 matches; the certificate
        // itself counts as one when it is already in the store.
        for (size_t i = 0; i < token.objects.count() && seen < kSearchLimit && name.empty(); ++i) {
            const pkcs11_object& other = *token.objects.at(i);
            const pkcs11_attribute* other_id = other.attributes.find(CKA_ID);
            if (other_id == nullptr || other_id->value != id->value) continue;
            ++seen;
            if (&other == &object) continue;
            object.attributes.set_ulong(VCOS_CKA_KEY_SPEC, key_spec(other));
            name = container_name_of(other);
        }
    }
    if (name.empty()) name = new_name();
    if (!object.attributes.has(VCOS_CKA_KEY_SPEC)) object.attributes.set_ulong(VCOS_CKA_KEY_SPEC, 1);
    object.attributes.set_text(VCOS_CKA_CONTAINER_NAME, name.c_str());
}

// There is no search for a match here: a private key without a name gets a container of its own,
// in the exchange half unless the object says otherwise.
void pkcs11_container_manager::name_private_key_container(pkcs11_object& object) {
    if (!container_name_of(object).empty()) return;
    object.attributes.set_text(VCOS_CKA_CONTAINER_NAME, new_name().c_str());
    if (!object.attributes.has(VCOS_CKA_KEY_SPEC)) object.attributes.set_ulong(VCOS_CKA_KEY_SPEC, 1);
}

CK_RV pkcs11_container_manager::store_certificate(pkcs11_token& token, pkcs11_object& object) {
    const pkcs11_attribute* value = object.attributes.find(CKA_VALUE);
    // Nothing to import is success, and no container is created for it.
    if (value == nullptr) return CKR_OK;
    // The length has to fit the 32-bit ULONG of the import call.
    if (value->value.empty() || value->value.size() > 0xFFFFFFFFu) return CKR_ATTRIBUTE_VALUE_INVALID;
    pkcs11_container* container = nullptr;
    CK_RV rv = open_or_create_container_of(token, object, &container);
    if (rv != CKR_OK) return rv;
    // The import takes a non-const pointer, so it gets a copy and the attribute stays as it is.
    bytes der = value->value;
    rv = SKF_ImportCertificate(container->handle, sign_flag(object), der.data(), static_cast<ULONG>(der.size()));
    update_map(token);
    return rv;
}

CK_RV pkcs11_container_manager::store_private_key(pkcs11_token& token, pkcs11_object& object) {
    if (object.object_class() != CKO_PRIVATE_KEY) return CKR_TEMPLATE_INCONSISTENT;
    CK_ULONG key_type = CKK_RSA;
    CK_RV rv = read_key_type(object, &key_type);
    if (rv != CKR_OK) return rv;
    return key_type == CKK_RSA ? store_rsa_private_key(token, object) : store_sm2_private_key(token, object);
}

CK_RV pkcs11_container_manager::store_rsa_private_key(pkcs11_token& token, pkcs11_object& object) {
    const auto& a = object.attributes;
    rsa_private_values values;
    // The CRT form needs all eight values. With a modulus and both exponents but no primes, crt is
    // false and plain is true, and the blob carries just those three.
    values.crt = a.has(CKA_MODULUS) && a.has(CKA_COEFFICIENT) && a.has(CKA_PUBLIC_EXPONENT) &&
                 a.has(CKA_PRIVATE_EXPONENT) && a.has(CKA_PRIME_1) && a.has(CKA_PRIME_2) && a.has(CKA_EXPONENT_1) &&
                 a.has(CKA_EXPONENT_2);
    bool plain = a.has(CKA_MODULUS) && a.has(CKA_PRIVATE_EXPONENT) && a.has(CKA_PUBLIC_EXPONENT);
    // Too few values for an import is success: no container is created and the attributes stay on
    // the object.
    if (!values.crt && !plain) return CKR_OK;
    pkcs11_container* container = nullptr;
    if (open_or_create_container_of(token, object, &container) != CKR_OK) return kContainerNotListed;
    // A missing attribute gives an empty value; the CRT ones are not looked at by
    // make_rsa_private_blob while crt is false.
    values.modulus = value_of(object, CKA_MODULUS);
    values.public_exponent = value_of(object, CKA_PUBLIC_EXPONENT);
    values.private_exponent = value_of(object, CKA_PRIVATE_EXPONENT);
    values.prime1 = value_of(object, CKA_PRIME_1);
    values.prime2 = value_of(object, CKA_PRIME_2);
    values.exponent1 = value_of(object, CKA_EXPONENT_1);
    values.exponent2 = value_of(object, CKA_EXPONENT_2);
    values.coefficient = value_of(object, CKA_COEFFICIENT);
    RSAPRIVATEKEYBLOB blob;
    CK_RV rv = make_rsa_private_blob(values, &blob);
    if (rv == CKR_OK) {
        rv = SKF_ImportExtRSAKeyPair(container->handle, static_cast<ULONG>(sign_flag(object)), &blob);
        if (rv == SAR_OK) update_map(token);
    }
    std::memset(&blob, 0, sizeof(blob));
    // The private parts leave the object whether or not the import succeeded, so another attempt
    // needs them set again. The modulus and public exponent stay, and load_value then has nothing
    // to read.
    for (CK_ATTRIBUTE_TYPE type : {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2,
                                   CKA_COEFFICIENT})
        object.attributes.remove(type);
    return rv;
}

CK_RV pkcs11_container_manager::store_sm2_private_key(pkcs11_token& token, pkcs11_object& object) {
    if (!object.attributes.has(CKA_VALUE)) return CKR_OK;
    pkcs11_container* container = nullptr;
    if (open_or_create_container_of(token, object, &container) != CKR_OK) return kContainerNotListed;
    // The import wants the public point too, which is taken from the public key object with the
    // same CKA_ID. That object must therefore be in the store before the private key is stored.
    pkcs11_object* public_key = token.objects.find_by_id(object, CKO_PUBLIC_KEY);
    if (public_key == nullptr) return CKR_KEY_NEEDED;
    bytes point = value_of(*public_key, CKA_EC_POINT);
    // An oversized point is emptied so that make_sm2_blobs rejects it with CKR_DATA_INVALID, the
    // same result as for a missing one.
    if (point.size() > kNameLimit) point.clear();
    ECCPUBLICKEYBLOB public_blob;
    ECCPRIVATEKEYBLOB private_blob;
    CK_RV rv = make_sm2_blobs(point, value_of(object, CKA_VALUE), &public_blob, &private_blob);
    if (rv == CKR_OK)
        rv = SKF_ImportExtECCKeyPair(container->handle, static_cast<ULONG>(sign_flag(object)), &public_blob,
                                     &private_blob);
    std::memset(&private_blob, 0, sizeof(private_blob));
    // As with RSA, the secret value is removed after a failed import as well.
    object.attributes.remove(CKA_VALUE);
    return rv;
}

// Deleting objects from containers.

CK_RV pkcs11_container_manager::remove(pkcs11_token& token, pkcs11_object& object) {
    // A secret key has no container; what it may own is a card handle kept as a number in an
    // attribute.
    if (object.object_class() == CKO_SECRET_KEY) {
        CK_ULONG handle = 0;
        if (object.attributes.read_ulong(VCOS_CKA_GM_HANDLE, &handle) == CKR_OK && handle != 0) {
            SKF_CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)));
            // Zero marks the handle as closed, so a second removal does not close it again.
            object.attributes.set_ulong(VCOS_CKA_GM_HANDLE, 0);
        }
        return CKR_OK;
    }
    // A public key has nothing of its own to delete: its pair goes when the private key is
    // removed.
    if (object.object_class() != CKO_CERTIFICATE && object.object_class() != CKO_PRIVATE_KEY) return CKR_OK;
    CK_RV rv = ensure_containers_loaded(token);
    if (rv != CKR_OK) return rv;
    pkcs11_container* container = nullptr;
    rv = open_container_of(token, object, &container);
    if (rv != CKR_OK) return rv;
    rv = object.object_class() == CKO_CERTIFICATE ? SKF_DeleteCertificate(container->handle, sign_flag(object))
                                                  : SKF_DeleteKeyPair(container->handle, sign_flag(object));
    update_map(token);
    if (rv != SAR_OK) return rv;
    // The object is already gone from the card, so the result of this tidying does not change the
    // answer.
    delete_container_if_empty(token, object);
    return CKR_OK;
}

CK_RV pkcs11_container_manager::delete_container_if_empty(pkcs11_token& token, const pkcs11_object& object) {
    pkcs11_container* container = nullptr;
    CK_RV rv = open_container_of(token, object, &container);
    if (rv != CKR_OK) return rv;
    container_summary s;
    rv = summary_of(*container, &s);
    if (rv != SAR_OK) return rv;
    // One remaining key pair or certificate in either half keeps the container: after a
    // certificate is deleted, exchange_bits of 2048 is enough.
    if (s.sign_bits != 0 || s.exchange_bits != 0 || s.sign_certificate || s.exchange_certificate) return CKR_OK;
    return delete_container(token, container->name_text());
}

CK_RV pkcs11_container_manager::delete_container_with_objects(pkcs11_token& token, const std::string& name) {
    CK_RV rv = ensure_containers_loaded(token);
    if (rv != CKR_OK) return rv;
    if (list_.find(name) == nullptr) return kContainerNotListed;
    // Handles are collected first because destroying objects changes the store that the loop walks
    // by index.
    std::vector<CK_OBJECT_HANDLE> handles;
    for (size_t i = 0; i < token.objects.count() && handles.size() < kSearchLimit; ++i) {
        const pkcs11_object& object = *token.objects.at(i);
        // container_name_of stops at the first zero, so the length is compared too: for "abc" the
        // attribute must be exactly 4 bytes, and text after the zero is no match.
        if (object.is_token() && container_name_of(object) == name &&
            object.attributes.length(VCOS_CKA_CONTAINER_NAME) == name.size() + 1)
            handles.push_back(object.handle());
    }
    for (CK_OBJECT_HANDLE handle : handles) {
        // Looked up again because an earlier destruction may have taken this object along.
        pkcs11_object* object = token.objects.find(handle);
        if (object == nullptr) continue;
        rv = destroy_object(token, *object);
        if (rv != CKR_OK) return rv;
    }
    // Removing the last object may already have deleted the container through
    // delete_container_if_empty; one that was empty from the start, or still holds something, is
    // deleted here.
    if (list_.find(name) != nullptr) {
        rv = delete_container(token, name);
        if (rv != CKR_OK) return rv;
    }
    return list_.find(name) == nullptr ? CKR_OK : CKR_FUNCTION_FAILED;
}

}  // namespace pkcs11
