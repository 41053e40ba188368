// The library's own attribute types and key type (the public header's VCOS_ names).
#pragma once

#include "pkcs11/frame/ck.h"
#include "pkcs11/include/tokensuite/brio_pcsc_pkcs11.h"
