/*
 * Carries out the key calls on objects, leaving the cryptography to a mechanism context. A new key
 * is built from its template and held locally while access, template and mechanism are checked;
 * the context then fills it, and only after that does it join the token's objects. Existing keys
 * are looked up through find_visible, so a key the session may not see counts as a bad handle. A
 * mechanism without a context ends in CKR_MECHANISM_INVALID.
 */
#include "pkcs11/keys/key_calls.h"

#include "pkcs11/contexts/key_ctx_factory.h"
#include "pkcs11/object_calls/visible_object.h"
#include "pkcs11/objects/object_rules.h"
#include "pkcs11/objects/object_template.h"
#include "pkcs11/objects/pkcs11_object_verifier.h"
#include "pkcs11/token/token_objects.h"

namespace pkcs11 {
namespace {

constexpr CK_ULONG kRsaSizes[] = {1024, 2048};
constexpr CK_ULONG kOtherKeyBits = 256;

// Drops the specific template error; the callers answer CKR_ARGUMENTS_BAD for all of them.
bool templates_ok(const CK_ATTRIBUTE* entries, CK_ULONG count) { return check_template(entries, count) == CKR_OK; }

// The key size a key pair's public template asks for.
CK_ULONG requested_bits(const pkcs11_object& public_key) {
    // RSA is the default when the public template names no key type.
    CK_ULONG key_type = CKK_RSA, bits = 0;
    public_key.attributes.read_ulong(CKA_KEY_TYPE, &key_type);
    if (key_type != CKK_RSA) return kOtherKeyBits;
    if (public_key.attributes.read_ulong(CKA_MODULUS_BITS, &bits) == CKR_OK) return bits;
    // Without a bit count, the size follows from the modulus itself: 128 bytes give 1024 bits.
    return 8 * public_key.attributes.length(CKA_MODULUS);
}

// 256 is what requested_bits answers for key types other than RSA. For example, 1536 and 4096 are
// refused.
bool size_allowed(CK_ULONG bits) {
    if (bits == kOtherKeyBits) return true;
    for (CK_ULONG size : kRsaSizes)
        if (bits == size) return true;
    return false;
}

// CK_UNAVAILABLE_INFORMATION is all ones in a CK_ULONG. Where that has 64 bits, the 32-bit
// all-ones value is a different number and is tested separately.
bool unavailable(CK_ULONG value) { return value == CK_UNAVAILABLE_INFORMATION || value == 0xFFFFFFFFul; }

}  // namespace

CK_RV generate_key(pkcs11_session& session, pkcs11_token& token, const CK_MECHANISM* mechanism,
                   const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_HANDLE* key) {
    if (mechanism == nullptr || key == nullptr || !templates_ok(entries, count)) return CKR_ARGUMENTS_BAD;
    // The object belongs to this function until store_object takes it, so an early return discards
    // it and leaves no trace in the token's objects.
    auto object = pkcs11_object::build(CKO_SECRET_KEY, entries, count, session.handle);
    if (object == nullptr) return CKR_TEMPLATE_INCOMPLETE;
    if (!may_access(session.access_level(), *object)) return CKR_SESSION_READ_ONLY;
    CK_RV rv = object->verifier()->check_generate();
    if (rv != CKR_OK) return rv;
    // The context gets a plain pointer to the object and is destroyed after store_object has taken
    // it, so a context's destructor must not use the key.
    auto ctx = create_key_ctx(token, *mechanism, object.get());
    if (ctx == nullptr) return CKR_MECHANISM_INVALID;
    rv = ctx->generate_key(*object);
    if (rv != CKR_OK) return rv;
    return store_object(token, std::move(object), key);
}

CK_RV generate_key_pair(pkcs11_session& session, pkcs11_token& token, const CK_MECHANISM* mechanism,
                        const CK_ATTRIBUTE* public_entries, CK_ULONG public_count, const CK_ATTRIBUTE* private_entries,
                        CK_ULONG private_count, CK_OBJECT_HANDLE* public_key, CK_OBJECT_HANDLE* private_key) {
    // Checked first, so a security officer session gets this answer even with bad arguments.
    if (session.state == CKS_RW_SO_FUNCTIONS) return CKR_SESSION_READ_WRITE_SO_EXISTS;
    if (mechanism == nullptr || public_key == nullptr || private_key == nullptr ||
        !templates_ok(public_entries, public_count) || !templates_ok(private_entries, private_count))
        return CKR_ARGUMENTS_BAD;
    auto pub = pkcs11_object::build(CKO_PUBLIC_KEY, public_entries, public_count, session.handle);
    auto priv = pkcs11_object::build(CKO_PRIVATE_KEY, private_entries, private_count, session.handle);
    CK_RV rv = ensure_containers_loaded(token);
    if (rv != CKR_OK) return rv;
    const int level = session.access_level();
    if (!may_access(level, *pub) || !may_access(level, *priv)) return CKR_SESSION_READ_ONLY;
    // Only the private half must be a token object; the public template is not held to this.
    if (!priv->is_token()) return CKR_TEMPLATE_INCONSISTENT;
    if (!size_allowed(requested_bits(*pub))) return CKR_KEY_SIZE_RANGE;
    if ((rv = pub->verifier()->check_generate()) != CKR_OK) return rv;
    if ((rv = priv->verifier()->check_generate()) != CKR_OK) return rv;
    // No key object is passed, since neither half has a value before generation.
    auto ctx = create_key_ctx(token, *mechanism, nullptr);
    if (ctx == nullptr) return CKR_MECHANISM_INVALID;
    if ((rv = ctx->generate_key_pair(*pub, *priv)) != CKR_OK) return rv;
    // Kept in locals so that the caller's handles stay untouched if the second store fails.
    CK_OBJECT_HANDLE stored_public = 0, stored_private = 0;
    if ((rv = store_object(token, std::move(pub), &stored_public)) != CKR_OK) return rv;
    if ((rv = store_object(token, std::move(priv), &stored_private)) != CKR_OK) {
        // Takes the public object out again, so that half a pair does not stay in the list.
        token.objects.remove(stored_public);
        return rv;
    }
    *public_key = stored_public;
    *private_key = stored_private;
    return CKR_OK;
}

CK_RV wrap_key(pkcs11_session& session, pkcs11_token& token, const CK_MECHANISM* mechanism,
               CK_OBJECT_HANDLE wrapping_key, CK_OBJECT_HANDLE key, CK_BYTE* wrapped, CK_ULONG* wrapped_length) {
    // A null wrapped is let through to the context; only the length pointer is required.
    if (mechanism == nullptr || wrapped_length == nullptr) return CKR_ARGUMENTS_BAD;
    pkcs11_object* wrapping = find_visible(session, token, wrapping_key);
    if (wrapping == nullptr) return CKR_WRAPPING_KEY_HANDLE_INVALID;
    if (!wrapping->attributes.read_bool(CKA_WRAP, false)) return CKR_WRAPPED_KEY_INVALID;
    pkcs11_object* wrapped_object = find_visible(session, token, key);
    if (wrapped_object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    // A key without CKA_EXTRACTABLE counts as not extractable and is not wrapped.
    if (!wrapped_object->attributes.read_bool(CKA_EXTRACTABLE, false)) return CKR_KEY_NOT_WRAPPABLE;
    auto ctx = create_key_ctx(token, *mechanism, wrapping);
    if (ctx == nullptr) return CKR_MECHANISM_INVALID;
    return ctx->wrap_key(*wrapped_object, wrapped, wrapped_length);
}

CK_RV unwrap_key(pkcs11_session& session, pkcs11_token& token, const CK_MECHANISM* mechanism,
                 CK_OBJECT_HANDLE unwrapping_key, const CK_BYTE* wrapped, CK_ULONG wrapped_length,
                 const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_HANDLE* key) {
    // A null wrapped is accepted with length 0, and the context then receives both as they are.
    if (mechanism == nullptr || key == nullptr || (wrapped == nullptr && wrapped_length > 0) ||
        !templates_ok(entries, count))
        return CKR_ARGUMENTS_BAD;
    pkcs11_object* unwrapping = find_visible(session, token, unwrapping_key);
    if (unwrapping == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    if (!unwrapping->attributes.read_bool(CKA_UNWRAP, false)) return CKR_WRAPPED_KEY_INVALID;
    CK_ULONG key_type = 0;
    // The key type is mandatory because the default class depends on it.
    if (!template_ulong(entries, count, CKA_KEY_TYPE, &key_type) || unavailable(key_type))
        return CKR_TEMPLATE_INCOMPLETE;
    // An RSA key becomes a private key and any other type a secret key, unless the template's own
    // CKA_CLASS, read next, replaces this.
    CK_ULONG object_class = key_type == CKK_RSA ? CKO_PRIVATE_KEY : CKO_SECRET_KEY;
    template_ulong(entries, count, CKA_CLASS, &object_class);
    auto object = pkcs11_object::build(object_class, entries, count, session.handle);
    if (object == nullptr) return CKR_GENERAL_ERROR;
    if (!may_access(session.access_level(), *object)) return CKR_SESSION_READ_ONLY;
    auto ctx = create_key_ctx(token, *mechanism, unwrapping);
    if (ctx == nullptr) return CKR_MECHANISM_INVALID;
    // The key was outside the token: not local, not always sensitive; extractable as the
    // template or the class says.
    object->attributes.set_bool(CKA_LOCAL, false);
    // Set after the build, so these values replace whatever the template gave.
    object->attributes.set_bool(CKA_ALWAYS_SENSITIVE, false);
    object->attributes.set_bool(CKA_NEVER_EXTRACTABLE, false);
    CK_RV rv = ctx->unwrap_key(wrapped, wrapped_length, *object);
    if (rv != CKR_OK) return rv;
    return store_object(token, std::move(object), key);
}

CK_RV derive_key(pkcs11_session& session, pkcs11_token& token, const CK_MECHANISM* mechanism,
                 CK_OBJECT_HANDLE base_key, const CK_ATTRIBUTE* entries, CK_ULONG count, CK_OBJECT_HANDLE* key) {
    if (mechanism == nullptr || key == nullptr || !templates_ok(entries, count)) return CKR_ARGUMENTS_BAD;
    pkcs11_object* base = find_visible(session, token, base_key);
    if (base == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    // No class is assumed from the key type here, unlike in unwrap_key; a template without one
    // builds with kUnknownClass.
    CK_ULONG object_class = pkcs11_object::kUnknownClass;
    template_ulong(entries, count, CKA_CLASS, &object_class);
    auto object = pkcs11_object::build(object_class, entries, count, session.handle);
    if (object == nullptr) return CKR_GENERAL_ERROR;
    if (!may_access(session.access_level(), *object)) return CKR_SESSION_READ_ONLY;
    auto ctx = create_key_ctx(token, *mechanism, base);
    if (ctx == nullptr) return CKR_MECHANISM_INVALID;
    // The context was created with the base key, so only the new object is passed.
    CK_RV rv = ctx->derive_key(*object);
    if (rv != CKR_OK) return rv;
    // A derived key lives in this process only, whatever its CKA_TOKEN says.
    *key = token.objects.add(std::move(object))->handle();
    return CKR_OK;
}

}  // namespace pkcs11
