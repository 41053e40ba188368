/*
 * Prepares cipher_ for RC2 on the host from three inputs: the key bytes, an optional IV and the
 * effective key bits. ECB takes the bits from an optional bare number, CBC from a structure that
 * also holds the IV, and both pass them through effective_bits before the cipher starts.
 */
#include "pkcs11/contexts/pkcs11_soft_rc2_ctx.h"

#include <cstddef>
#include <cstring>

namespace pkcs11 {
namespace {

// The standard RC2 parameters (p11-kit's header leaves them out).
typedef CK_ULONG rc2_params;
struct rc2_cbc_params {
    CK_ULONG ulEffectiveBits;
    CK_BYTE iv[8];
};
// The parameter bytes are copied straight into these types, so the layout must be exact: 8 bytes
// of bits plus 8 of IV make 16, with no padding.
static_assert(sizeof(rc2_params) == 8 && sizeof(rc2_cbc_params) == 16, "RC2 parameters of this platform");

constexpr size_t kKeyLimit = 128;
constexpr CK_ULONG kBitsLimit = 1024;

// Effective key bits: 1 to 1024, anything else 1024.
unsigned effective_bits(CK_ULONG bits) { return bits < 1 || bits > kBitsLimit ? kBitsLimit : static_cast<unsigned>(bits); }

}  // namespace

CK_RV pkcs11_soft_rc2_ctx::start_algorithm(bool encrypt) {
    const std::vector<uint8_t>* value = nullptr;
    CK_RV rv = host_key_value(key_.get(), &value);
    if (rv != CKR_OK) return rv;
    if (value->empty()) return CKR_KEY_SIZE_RANGE;
    const std::vector<uint8_t>& p = parameter();
    // Stays 0 for ECB without a parameter, which effective_bits turns into 1024.
    CK_ULONG bits = 0;
    const char* name = "RC2-ECB";
    const uint8_t* iv = nullptr;
    if (mechanism() == CKM_RC2_ECB) {
        if (has_parameter() && p.size() != sizeof(rc2_params)) return CKR_MECHANISM_PARAM_INVALID;
        if (has_parameter()) std::memcpy(&bits, p.data(), sizeof(bits));
    } else if (mechanism() == CKM_RC2_CBC) {
        if (p.size() != sizeof(rc2_cbc_params)) return CKR_MECHANISM_PARAM_INVALID;
        rc2_cbc_params cbc;
        std::memcpy(&cbc, p.data(), sizeof(cbc));
        bits = cbc.ulEffectiveBits;
        name = "RC2-CBC";
        // Points into the stored parameter, because the local copy is gone once this branch ends.
        iv = p.data() + offsetof(rc2_cbc_params, iv);
    } else {
        return CKR_MECHANISM_INVALID;
    }
    // A 200-byte value is cut to its first 128 bytes, not refused.
    const size_t key_length = value->size() > kKeyLimit ? kKeyLimit : value->size();
    return cipher_.start(name, value->data(), key_length, iv, encrypt, effective_bits(bits)) ? CKR_OK
                                                                                            : CKR_FUNCTION_FAILED;
}

}  // namespace pkcs11
