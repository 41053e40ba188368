// A token's object list in insertion order: the session objects of all its sessions and the token
// objects loaded so far.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "pkcs11/objects/pkcs11_object.h"

namespace pkcs11 {

class pkcs11_object_mgr {
public:
    static constexpr size_t npos = ~size_t{0};

    pkcs11_object* add(std::unique_ptr<pkcs11_object> object);
    pkcs11_object* find(CK_OBJECT_HANDLE handle) const;
    // Takes the object out of the list and deletes it.
    void remove(CK_OBJECT_HANDLE handle);
    size_t count() const { return objects_.size(); }
    pkcs11_object* at(size_t index) const { return objects_[index].get(); }
    size_t index_of(CK_OBJECT_HANDLE handle) const;

    // Deletes every object the predicate selects.
    void forget_if(const std::function<bool(const pkcs11_object&)>& selected);
    // The session objects a closing session created.
    void forget_session(CK_SESSION_HANDLE session);
    // Private data objects and every certificate and key object but secret keys.
    void forget_at_logout();
    // Objects stored on the token (they are loaded again when needed).
    void forget_token_objects();
    void clear() { objects_.clear(); }

    // The first object of the class whose CKA_ID equals the given object's (at most 256 bytes).
    pkcs11_object* find_by_id(const pkcs11_object& of, CK_OBJECT_CLASS object_class) const;

private:
    std::vector<std::unique_ptr<pkcs11_object>> objects_;
};

}  // namespace pkcs11
