// The answer of a standard entry point as a PKCS#11 value: a token core result (an SKF code, a
// status word the core passed on) becomes the CKR value of the same meaning.
#pragma once

#include "pkcs11/frame/ck.h"

namespace pkcs11 {

// PKCS#11 values (and vendor-defined ones) pass unchanged; an SKF code goes through the table, and
// any other value is CKR_DEVICE_ERROR.
CK_RV cryptoki_result(CK_RV rv);

}  // namespace pkcs11
