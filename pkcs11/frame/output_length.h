// The length rule of every step that writes output: a null output asks for the length, a short
// buffer gets the length and CKR_BUFFER_TOO_SMALL.
#pragma once

#include <cstddef>

#include "pkcs11/frame/ck.h"

namespace pkcs11 {

// True when the step ends here with *rv; false when the output has room and the step goes on.
inline bool answer_length(const void* out, CK_ULONG* out_length, size_t needed, CK_RV* rv) {
    if (out == nullptr) {
        *out_length = needed;
        *rv = CKR_OK;
        return true;
    }
    if (*out_length < needed) {
        *out_length = needed;
        *rv = CKR_BUFFER_TOO_SMALL;
        return true;
    }
    return false;
}

}  // namespace pkcs11
