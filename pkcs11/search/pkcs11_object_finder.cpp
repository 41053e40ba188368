/*
 * Runs an object search in steps: the constructor copies the template into criteria, and each
 * next() walks the token's object list from the saved position, handing out objects that pass
 * may_read and matches. The position is kept as a handle, not an index, so removing earlier
 * objects does not shift the search.
 */
#include "pkcs11/search/pkcs11_object_finder.h"

#include "pkcs11/objects/object_rules.h"
#include "pkcs11/search/attribute_match.h"
#include "pkcs11/token/token_objects.h"

namespace pkcs11 {

pkcs11_object_finder::pkcs11_object_finder(uint64_t token_instance, const CK_ATTRIBUTE* entries, CK_ULONG count)
    : token_instance_(token_instance) {
    for (CK_ULONG i = 0; entries && i < count; ++i) {
        const CK_ATTRIBUTE& entry = entries[i];
        if (is_ulong_type(entry.type) && entry.ulValueLen != sizeof(CK_ULONG)) impossible_ = true;
        const uint8_t* bytes = static_cast<const uint8_t*>(entry.pValue);
        // A null pValue gives an empty value whatever its length says.
        std::vector<uint8_t> value(bytes, bytes + (bytes ? entry.ulValueLen : 0));
        // CKA_VALUE is kept apart so that matches() loads an object's value only after the other
        // criteria have passed.
        if (entry.type == CKA_VALUE) {
            has_value_ = true;
            value_.value = std::move(value);
        } else {
            criteria_.push_back({entry.type, std::move(value)});
        }
    }
}

bool pkcs11_object_finder::matches(pkcs11_token& token, pkcs11_object& object) const {
    if (impossible_) return false;
    for (const pkcs11_attribute& criterion : criteria_) {
        const pkcs11_attribute* stored = object.attributes.find(criterion.type);
        if (stored == nullptr || !attribute_matches(*stored, criterion)) return false;
    }
    if (!has_value_) return true;
    if (load_object_value(token, object) != CKR_OK) return false;
    const pkcs11_attribute* stored = object.attributes.find(CKA_VALUE);
    return stored && attribute_matches(*stored, value_);
}

CK_ULONG pkcs11_object_finder::next(pkcs11_token& token, int access_level, CK_OBJECT_HANDLE* out, CK_ULONG max) {
    if (exhausted_) return 0;
    size_t index = 0;
    if (!at_head_) {
        index = token.objects.index_of(position_);
        if (index == pkcs11_object_mgr::npos) return 0;
    }
    at_head_ = false;
    // Counting advances the position as fetching does, so a later call continues after the counted
    // objects.
    const bool counting = out == nullptr && max == 0;
    const CK_ULONG limit = counting ? kCountLimit : max;
    CK_ULONG found = 0;
    while (index < token.objects.count() && found < limit) {
        pkcs11_object& object = *token.objects.at(index++);
        if (!may_read(access_level, object) || !matches(token, object)) continue;
        if (!counting) out[found] = object.handle();
        ++found;
    }
    // With max 2 and matching handles 5, 6 and 7, the call returns 5 and 6 and saves 7.
    if (index >= token.objects.count())
        exhausted_ = true;
    else
        position_ = token.objects.at(index)->handle();
    return found;
}

}  // namespace pkcs11
