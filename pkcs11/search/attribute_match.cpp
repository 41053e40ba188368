/*
 * Compares a stored attribute's bytes with a search criterion's, by a rule picked from the
 * criterion's type.
 */
#include "pkcs11/search/attribute_match.h"

#include <algorithm>

namespace pkcs11 {
namespace {

bool begins_with(const std::vector<uint8_t>& value, const std::vector<uint8_t>& prefix) {
    // The size test comes first, so std::equal never reads past a shorter value.
    return value.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), value.begin());
}

}  // namespace

bool attribute_matches(const pkcs11_attribute& stored, const pkcs11_attribute& criterion) {
    const std::vector<uint8_t>& have = stored.value;
    const std::vector<uint8_t>& want = criterion.value;
    switch (criterion.type) {
        case CKA_LABEL:
        case CKA_APPLICATION:
            return have == want || (have.size() == want.size() + 1 && begins_with(have, want));
        // An empty criterion matches any stored object ID.
        case CKA_OBJECT_ID: return begins_with(have, want);
        default: return have == want;
    }
}

}  // namespace pkcs11
