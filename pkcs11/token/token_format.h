// Token initialisation: the 166-byte format record, the device format with device
// authentication, the creation of the token application, and C_InitToken's SO PIN check.
#pragma once

#include <cstddef>

#include "pkcs11/frame/ck.h"
#include "pkcs11/token/pkcs11_token.h"

namespace pkcs11 {

// Offsets and sizes of the format record.
struct format_record_layout {
    static constexpr size_t kLabel = 0, kManufacturer = 32, kIssuer = 64, kSoPin = 96, kUserPin = 128;
    static constexpr size_t kTextField = 32;
    static constexpr size_t kUserRetries = 160, kSoRetries = 161, kUserMin = 162, kUserMax = 163, kSoMin = 164,
                            kSoMax = 165;
    static constexpr size_t kSize = 166;
};

// The library's default record: label "Brio(PCSC)", maker and issuer "Runmoor", the default PINs,
// 10 tries each, PIN lengths 4 to 16.
void default_format_record(unsigned char record[format_record_layout::kSize]);

// Formats the token (a blank token only gets its application) and creates the application.
CK_RV format_token(pkcs11_token& token, const unsigned char* record);

// C_InitToken's body after the slot lookup.
CK_RV init_token(pkcs11_token& token, const CK_UTF8CHAR* pin, CK_ULONG length, const CK_UTF8CHAR* label);

}  // namespace pkcs11
