/*
 * Owns the objects in a vector and finds them by linear search on handle or CKA_ID. Callers get
 * raw pointers that stay valid while the vector grows, since only the owning pointers move, but
 * removing or forgetting an object destroys it and ends them. The bulk removals differ only in the
 * predicate they pass to forget_if.
 */
#include "pkcs11/objects/pkcs11_object_mgr.h"

#include <algorithm>

namespace pkcs11 {
namespace {

constexpr size_t kIdLimit = 256;

}  // namespace

// The object must not be null, because the searches dereference each entry unchecked.
pkcs11_object* pkcs11_object_mgr::add(std::unique_ptr<pkcs11_object> object) {
    objects_.push_back(std::move(object));
    return objects_.back().get();
}

pkcs11_object* pkcs11_object_mgr::find(CK_OBJECT_HANDLE handle) const {
    const size_t index = index_of(handle);
    return index == npos ? nullptr : objects_[index].get();
}

size_t pkcs11_object_mgr::index_of(CK_OBJECT_HANDLE handle) const {
    for (size_t i = 0; i < objects_.size(); ++i)
        if (objects_[i]->handle() == handle) return i;
    return npos;
}

void pkcs11_object_mgr::remove(CK_OBJECT_HANDLE handle) {
    const size_t index = index_of(handle);
    if (index != npos) objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(index));
}

void pkcs11_object_mgr::forget_if(const std::function<bool(const pkcs11_object&)>& selected) {
    objects_.erase(std::remove_if(objects_.begin(), objects_.end(),
                                  [&](const std::unique_ptr<pkcs11_object>& o) { return selected(*o); }),
                   objects_.end());
}

// Token objects outlive the session that created them; only its session objects go.
void pkcs11_object_mgr::forget_session(CK_SESSION_HANDLE session) {
    forget_if([session](const pkcs11_object& o) { return !o.is_token() && o.creator() == session; });
}

void pkcs11_object_mgr::forget_at_logout() {
    forget_if([](const pkcs11_object& o) {
        // Data objects go only if private, while certificates and asymmetric keys go whatever
        // their CKA_PRIVATE says.
        switch (o.object_class()) {
            case CKO_DATA: return o.is_private();
            case CKO_CERTIFICATE:
            case CKO_PUBLIC_KEY:
            case CKO_PRIVATE_KEY: return true;
            default: return false;
        }
    });
}

void pkcs11_object_mgr::forget_token_objects() {
    forget_if([](const pkcs11_object& o) { return o.is_token(); });
}

pkcs11_object* pkcs11_object_mgr::find_by_id(const pkcs11_object& of, CK_OBJECT_CLASS object_class) const {
    const pkcs11_attribute* id = of.attributes.find(CKA_ID);
    // An object without CKA_ID, or with one over 256 bytes, has no counterpart.
    if (id == nullptr || id->value.size() > kIdLimit) return nullptr;
    for (const auto& object : objects_) {
        const pkcs11_attribute* other = object->attributes.find(CKA_ID);
        // The first match in list order wins, and it can be the given object itself if its class
        // is the one asked for.
        if (other && other->value == id->value && object->object_class() == object_class) return object.get();
    }
    return nullptr;
}

}  // namespace pkcs11
