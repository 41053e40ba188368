/*
 * Keeps the in-memory object list in step with the token's storage. Loading is lazy and split into
 * public data, private data and containers, each with a mark in token.loaded that prevents a
 * second load from adding the same objects twice. Before a search the stored change counter is
 * compared; if it moved, the stored objects and the marks are dropped and loading starts afresh.
 * Writes go to storage first, then raise the counter, and only then change the list, so a failed
 * write leaves the list as it was.
 */
#include "pkcs11/token/token_objects.h"

#include "pkcs11/objects/object_template.h"

namespace pkcs11 {
namespace {

// The classes whose writes raise the change counter. Public and secret keys are left out, so
// storing or removing one does not make other processes reload.
bool stored_class(CK_OBJECT_CLASS c) { return c == CKO_DATA || c == CKO_CERTIFICATE || c == CKO_PRIVATE_KEY; }

void load_public_data(pkcs11_token& token) {
    if (token.loaded.public_data) return;
    token.data_objects.load(token.application(), pkcs11_data_object_manager::kPublicPrefix, token.objects);
    token.loaded.public_data = true;
}

void load_private_data(pkcs11_token& token) {
    // Private data needs the user's login; an SO login is not enough. Without it the mark stays
    // unset, so the first load after a login still picks these objects up.
    if (token.loaded.private_data || token.login != kLoginUser) return;
    token.data_objects.load(token.application(), pkcs11_data_object_manager::kPrivatePrefix, token.objects);
    token.loaded.private_data = true;
}

void load_containers(pkcs11_token& token) {
    if (token.loaded.containers) return;
    token.containers->load(token);
    token.loaded.containers = true;
}

void load_everything(pkcs11_token& token) {
    load_public_data(token);
    load_containers(token);
    load_private_data(token);
}

// After a stored change: other processes see it through the counter; this one keeps its value.
void note_change(pkcs11_token& token) {
    token.counter.increase(token.application());
    token.mark_info_stale();
}

}  // namespace

void ensure_objects_loaded(pkcs11_token& token, const CK_ATTRIBUTE* entries, CK_ULONG count) {
    token.open_application();
    if (token.counter.changed(token.application())) {
        // Session objects live in this process only and stay.
        token.objects.forget_token_objects();
        token.containers->clear();
        // With all marks cleared, the loaders below run again, but only those the template asks
        // for; the rest wait for a later call.
        token.loaded = pkcs11_token::loaded_marks{};
        token.mark_info_stale();
    }
    CK_ULONG object_class = 0;
    // A template with no class, or with one that cannot be read as a number, could match any
    // object, so everything is loaded.
    if (template_entry(entries, count, CKA_CLASS) == nullptr ||
        !template_ulong(entries, count, CKA_CLASS, &object_class)) {
        load_everything(token);
        return;
    }
    switch (object_class) {
        case CKO_DATA:
            load_public_data(token);
            load_private_data(token);
            break;
        // Certificates and both halves of key pairs come from the same containers, so a search for
        // one class brings in all three.
        case CKO_CERTIFICATE:
        case CKO_PUBLIC_KEY:
        case CKO_PRIVATE_KEY: load_containers(token); break;
        default: load_everything(token);
    }
}

CK_RV ensure_containers_loaded(pkcs11_token& token) {
    if (token.loaded.containers) return CKR_OK;
    token.open_application();
    CK_RV rv = token.containers->load(token);
    // Marked only on success, so a failed load is tried again at the next call and its error
    // reaches the caller.
    if (rv == CKR_OK) token.loaded.containers = true;
    return rv;
}

// Reloads without looking at the counter, unlike ensure_objects_loaded. Session objects stay, and
// private data returns only while the user is logged in.
void reload_objects(pkcs11_token& token) {
    token.open_application();
    token.objects.forget_token_objects();
    token.containers->clear();
    token.loaded = pkcs11_token::loaded_marks{};
    load_everything(token);
}

// Takes ownership of the object: on success it moves into the token's list, on failure it is
// destroyed on return. A session object skips the storage and the counter and is only added to the
// list.
CK_RV store_object(pkcs11_token& token, std::unique_ptr<pkcs11_object> object, CK_OBJECT_HANDLE* handle) {
    if (object->is_token()) {
        token.open_application();
        CK_RV rv = CKR_OK;
        switch (object->object_class()) {
            case CKO_DATA: rv = token.data_objects.write_new(token.application(), *object); break;
            case CKO_CERTIFICATE:
            case CKO_PRIVATE_KEY: rv = token.containers->store(token, *object); break;
            default: break;  // public and secret keys live in this process only
        }
        if (rv != CKR_OK) return rv;
        if (stored_class(object->object_class())) note_change(token);
    }
    *handle = token.objects.add(std::move(object))->handle();
    return CKR_OK;
}

CK_RV rewrite_object(pkcs11_token& token, pkcs11_object& object) {
    // A session object has no stored copy, so the change already made in memory is all there is.
    if (!object.is_token()) return CKR_OK;
    token.open_application();
    CK_RV rv = CKR_OK;
    switch (object.object_class()) {
        case CKO_DATA: rv = token.data_objects.rewrite(token.application(), object); break;
        case CKO_CERTIFICATE:
        case CKO_PRIVATE_KEY: rv = token.containers->store(token, object); break;
        default: break;
    }
    if (rv != CKR_OK) return rv;
    if (stored_class(object.object_class())) note_change(token);
    return CKR_OK;
}

CK_RV destroy_object(pkcs11_token& token, pkcs11_object& object) {
    if (object.is_token()) {
        token.open_application();
        CK_RV rv = CKR_OK;
        switch (object.object_class()) {
            case CKO_DATA: rv = token.data_objects.delete_file(token.application(), object); break;
            case CKO_CERTIFICATE:
            case CKO_PRIVATE_KEY:
            // A secret key is removed through the containers although store_object writes nothing
            // for it. As it is no stored class, the counter does not move.
            case CKO_SECRET_KEY: rv = token.containers->remove(token, object); break;
            default: break;
        }
        if (rv != CKR_OK) return rv;
        if (stored_class(object.object_class())) note_change(token);
    } else if (object.object_class() == CKO_SECRET_KEY) {
        // Session secret keys take the same path through the containers; other session objects
        // just leave the list.
        CK_RV rv = token.containers->remove(token, object);
        if (rv != CKR_OK) return rv;
    }
    // Last, so that a storage failure above keeps the object listed. The list owns its objects, so
    // the caller must not use the reference after this.
    token.objects.remove(object.handle());
    return CKR_OK;
}

// Data objects are read from their file, certificates and key pairs through their container. Other
// classes, such as secret keys, have nothing to fetch and succeed at once.
CK_RV load_object_value(pkcs11_token& token, pkcs11_object& object) {
    token.open_application();
    switch (object.object_class()) {
        case CKO_DATA:
            // A session data object holds its value already.
            return object.is_token() ? token.data_objects.load_value(token.application(), object) : CKR_OK;
        case CKO_CERTIFICATE:
        case CKO_PUBLIC_KEY:
        case CKO_PRIVATE_KEY: return token.containers->load_value(token, object);
        default: return CKR_OK;
    }
}

}  // namespace pkcs11
