// The library's vendor functions (M_) and their function list, as a host declares them, exported
// from this library.
#pragma once

#include "pkcs11/frame/ck.h"
#include "platform/export.h"

#define BRIO_PCSC_PKCS11_API SUITE_EXPORT
#include "pkcs11/include/tokensuite/brio_pcsc_pkcs11.h"
