/*
 * Decides access and reading by testing an object's kind as a bit in a mask chosen by session
 * level.
 */
#include "pkcs11/objects/object_rules.h"

namespace pkcs11 {
namespace {

// Bit k set: kind k allowed, per access level.
constexpr unsigned kAccess[] = {1u << 1, 1u << 1 | 1u << 3, 1u << 1 | 1u << 2, 0x1E, 1u << 1 | 1u << 3};
// 0x1E sets bits 1 to 4, so user levels 2 and 3 read every kind; the others read only public ones.
constexpr unsigned kRead[] = {1u << 1 | 1u << 3, 1u << 1 | 1u << 3, 0x1E, 0x1E, 1u << 1 | 1u << 3};

bool allowed(const unsigned (&table)[5], int level, int kind) {
    return level >= 0 && level < 5 && (table[level] & (1u << kind)) != 0;
}

}  // namespace

bool may_access(int access_level, const pkcs11_object& object) { return allowed(kAccess, access_level, object.kind()); }

bool may_read(int access_level, const pkcs11_object& object) { return allowed(kRead, access_level, object.kind()); }

}  // namespace pkcs11
