// The certificates of a PKCS#11 module's tokens as certificate objects, and the PIN change of the
// tokens that hold a certificate serial.
#pragma once

#include <string>
#include <vector>

#include "certificate/object/Certificate.h"
#include "deridodazuv/base/TokenCertTexts.h"
#include "deridodazuv/p11/Pkcs11Walker.h"

namespace deridodazuv {

// The certificates on every present token; values that do not decode are left out.
std::vector<CCertificate> ListTokenCertificates(Pkcs11Walker& walker);

enum class PinChange { kNoSlots, kNotChanged, kChanged };
// C_SetPIN in the session of each token holding a certificate with serial, once per token; the PINs
// go in the thread's ANSI code page with their byte lengths. retries, when given, becomes 999 at
// the first match (the module does not say).
PinChange ChangePinByCertSerial(Pkcs11Walker& walker, const std::u16string& serial, const std::u16string& oldPin,
                                const std::u16string& newPin, int* retries);

}  // namespace deridodazuv
