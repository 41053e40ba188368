// Certificates read from a token as certificate objects, and the list texts the back-ends answer.
#pragma once

#include <string>
#include <vector>

#include "certificate/object/Certificate.h"

namespace deridodazuv {

// A certificate object of DER bytes (X.509 or PKCS#7 encoding); not loaded when they do not decode.
CCertificate DecodeTokenCert(const std::vector<unsigned char>& value);
// The serial as upper-case hex without separators.
std::u16string CertSerialText(CCertificate& certificate);

// The Base64 of each certificate in the ANSI code page, separator between consecutive ones.
std::string CertsBase64Text(std::vector<CCertificate>& certificates, const std::string& separator);
// One record of seven "&"-joined texts per certificate that is not an encryption certificate
// (serial, reversed subject, validity, reversed issuer, Base64, key algorithm), each followed by
// separator unless its certificate is the last listed.
std::u16string CertsGivenInfoText(std::vector<CCertificate>& certificates, const std::u16string& separator);

}  // namespace deridodazuv
