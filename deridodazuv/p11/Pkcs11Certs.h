// The certificates of a PKCS#11 module's tokens as certificate objects, and the PIN change of the
// tokens that hold a certificate serial.
#pragma once

#include <string>
#include <vector>

#include "certificate/object/Certificate.h"
#include "deridodazuv/p11/Pkcs11Walker.h"

namespace deridodazuv {

// A certificate object of a token value; not loaded when the value does not decode.
CCertificate DecodeTokenCert(const Pkcs11Walker::Bytes& value);
// The serial as upper-case hex without separators.
std::u16string CertSerialText(CCertificate& certificate);
// The certificates on every present token; values that do not decode are left out.
std::vector<CCertificate> ListTokenCertificates(Pkcs11Walker& walker);

// The Base64 of each certificate in the ANSI code page, separator between consecutive ones.
std::string CertsBase64Text(std::vector<CCertificate>& certificates, const std::string& separator);
// One record of seven "&"-joined texts per certificate that is not an encryption certificate
// (serial, reversed subject, validity, reversed issuer, Base64, key algorithm), each followed by
// separator unless its certificate is the last listed.
std::u16string CertsGivenInfoText(std::vector<CCertificate>& certificates, const std::u16string& separator);

enum class PinChange { kNoSlots, kNotChanged, kChanged };
// C_SetPIN in the session of each token holding a certificate with serial, once per token; the PINs
// go in the thread's ANSI code page with their byte lengths. retries, when given, becomes 999 at
// the first match (the module does not say).
PinChange ChangePinByCertSerial(Pkcs11Walker& walker, const std::u16string& serial, const std::u16string& oldPin,
                                const std::u16string& newPin, int* retries);

}  // namespace deridodazuv
