/*
 * Chooses the context class for a mechanism by looking it up in a table of mechanism ranges. Each
 * row carries a function that builds its class, so create_key_ctx needs no branch per mechanism,
 * and a new mechanism is supported by adding or widening a row. A mechanism outside the ranges
 * gets a null pointer.
 */
#include "pkcs11/contexts/key_ctx_factory.h"

#include "pkcs11/contexts/pkcs11_hardware_md5rsa_pkcs_ctx.h"
#include "pkcs11/contexts/pkcs11_hardware_rsa_pkcs_ctx.h"
#include "pkcs11/contexts/pkcs11_hardware_rsa_raw_ctx.h"
#include "pkcs11/contexts/pkcs11_hardware_rsa_sha_x931_ctx.h"
#include "pkcs11/contexts/pkcs11_hardware_sm3sm2.h"
#include "pkcs11/contexts/pkcs11_soft_des3_ctx.h"
#include "pkcs11/contexts/pkcs11_soft_rc2_ctx.h"
#include "pkcs11/contexts/pkcs11_soft_rc4_ctx.h"
#include "pkcs11/contexts/pkcs11_soft_sm3_ctx.h"
#include "pkcs11/contexts/pkcs11_tealkey_hash_ctx.h"
#include "pkcs11/contexts/pkcs11_tealkey_symetric_ctx.h"

namespace pkcs11 {
namespace {

using maker = std::unique_ptr<pkcs11_key_ctx> (*)(pkcs11_token&, const CK_MECHANISM&, const pkcs11_object*);

// Gives the constructors one common function type, so that the table can hold them as plain
// pointers. A Context must derive from pkcs11_key_ctx and be constructible from token, mechanism
// and key.
template <class Context>
std::unique_ptr<pkcs11_key_ctx> make(pkcs11_token& token, const CK_MECHANISM& mechanism, const pkcs11_object* key) {
    return std::make_unique<Context>(token, mechanism, key);
}

// One range of mechanisms served by the same class; both ends belong to it, and a single mechanism
// has first equal to last.
struct factory_row {
    CK_MECHANISM_TYPE first;
    CK_MECHANISM_TYPE last;
    maker make_context;
    bool session_key_only;  // a token object as key gets no context
};

// The ranges do not overlap, so row order does not matter; keep it so, because the first match
// decides. For example, 0x41 lies in 0x40 to 0x42, while 0x132 has its own row apart from 0x131
// and 0x136.
const factory_row kFactory[] = {
    {0x0, 0x1, make<pkcs11_hardware_rsa_pkcs_ctx>, false},
    {0x3, 0x3, make<pkcs11_hardware_rsa_raw_ctx>, false},
    {0x5, 0x5, make<pkcs11_hardware_md5rsa_pkcs_ctx>, false},
    {0x6, 0x6, make<pkcs11_hardware_shaxrsa_pkcs_ctx>, false},
    {0x40, 0x42, make<pkcs11_hardware_shaxrsa_pkcs_ctx>, false},
    {0xA, 0xB, make<pkcs11_hardware_rsa_x931_ctx>, false},
    {0xC, 0xC, make<pkcs11_hardware_rsa_sha_x931_ctx>, false},
    {0x100, 0x102, make<pkcs11_soft_rc2_ctx>, true},
    {0x110, 0x111, make<pkcs11_soft_rc4_ctx>, true},
    {0x120, 0x122, make<pkcs11_tealkey_symetric_ctx>, false},
    {0x125, 0x125, make<pkcs11_tealkey_symetric_ctx>, false},
    {0x131, 0x131, make<pkcs11_tealkey_symetric_ctx>, false},
    {0x136, 0x136, make<pkcs11_tealkey_symetric_ctx>, false},
    {0x1080, 0x1082, make<pkcs11_tealkey_symetric_ctx>, false},
    {0x1085, 0x1085, make<pkcs11_tealkey_symetric_ctx>, false},
    {0x132, 0x133, make<pkcs11_soft_des3_ctx>, false},
    {0x210, 0x210, make<pkcs11_tealkey_hash_ctx>, false},
    {0x220, 0x220, make<pkcs11_tealkey_hash_ctx>, false},
    {0x250, 0x250, make<pkcs11_tealkey_hash_ctx>, false},
    {0x260, 0x260, make<pkcs11_tealkey_hash_ctx>, false},
    {0x270, 0x270, make<pkcs11_tealkey_hash_ctx>, false},
    {0x390, 0x390, make<pkcs11_tealkey_hash_ctx>, false},
    {0x392, 0x393, make<pkcs11_tealkey_hash_ctx>, false},
    {0x395, 0x395, make<pkcs11_tealkey_hash_ctx>, false},
    {0x83000000, 0x83000000, make<pkcs11_hardware_sm2>, false},
    {0x83000001, 0x83000001, make<pkcs11_hardware_sm3sm2>, false},
    {0x83000100, 0x83000103, make<pkcs11_tealkey_symetric_ctx>, false},
    {0x83000400, 0x83000403, make<pkcs11_tealkey_symetric_ctx>, false},
    {0x83000300, 0x83000300, make<pkcs11_soft_sm3_ctx>, false},
};

}  // namespace

std::unique_ptr<pkcs11_key_ctx> create_key_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism,
                                               const pkcs11_object* key) {
    for (const factory_row& row : kFactory) {
        if (mechanism.mechanism < row.first || mechanism.mechanism > row.last) continue;
        // A null key passes this test. The refusal ends the search and looks to the caller just
        // like an unknown mechanism.
        if (row.session_key_only && key != nullptr && key->is_token()) return nullptr;
        return row.make_context(token, mechanism, key);
    }
    return nullptr;
}

}  // namespace pkcs11
