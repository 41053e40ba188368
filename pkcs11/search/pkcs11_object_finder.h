// A running object search of a session: the template, and the position in the token's object list
// (the handle of the next object to examine; a search whose next object has left the list finds
// nothing more).
#pragma once

#include <cstdint>
#include <vector>

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_attribute_mgr.h"
#include "pkcs11/token/pkcs11_token.h"

namespace pkcs11 {

class pkcs11_object_finder {
public:
    static constexpr CK_ULONG kCountLimit = 65535;

    // A search at the head of the list; a CK_ULONG entry of another length can match nothing.
    pkcs11_object_finder(uint64_t token_instance, const CK_ATTRIBUTE* entries, CK_ULONG count);

    uint64_t token_instance() const { return token_instance_; }
    // The next matches the session may see, at most max; with no output array and max 0 the
    // matches are counted (up to 65535).
    CK_ULONG next(pkcs11_token& token, int access_level, CK_OBJECT_HANDLE* out, CK_ULONG max);

private:
    bool matches(pkcs11_token& token, pkcs11_object& object) const;

    uint64_t token_instance_;
    std::vector<pkcs11_attribute> criteria_;
    bool has_value_ = false;
    pkcs11_attribute value_{CKA_VALUE, {}};
    bool impossible_ = false;
    bool at_head_ = true;
    bool exhausted_ = false;
    CK_OBJECT_HANDLE position_ = 0;
};

}  // namespace pkcs11
