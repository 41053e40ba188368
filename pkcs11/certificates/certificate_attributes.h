// Searchable attributes of a certificate object taken from its DER: serial number, subject, label,
// issuer and validity dates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pkcs11/frame/ck.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace pkcs11 {

// Sets CKA_SERIAL_NUMBER, CKA_SUBJECT, CKA_LABEL, CKA_ISSUER, CKA_START_DATE and CKA_END_DATE. A value
// that does not parse as a certificate sets nothing; the result is CKR_OK either way.
CK_RV fill_certificate_attributes(const uint8_t* der, size_t length, pkcs11_object& object);

}  // namespace pkcs11
