// The text held in one extension of a certificate, for GetCertInfoByOID.
#pragma once

#include <string>

namespace certactivex {

enum class ExtensionLookup { kFound, kMissing, kNoCertificate };

// Loads the certificate (DER, Base64, PKCS#7 or PFX as narrow text) and finds the extension by OID.
// kFound gives the value's content after its DER tag and length, up to its first zero byte, each byte
// widened to one UTF-16 unit.
ExtensionLookup ReadCertExtension(const std::string& certificate, const std::string& oid, std::u16string* text);

}  // namespace certactivex
