// Field readers of a CryptoAPI certificate context for the SOF certificate information, each giving UTF-8
// text. Every CryptoAPI call runs under the call tracer.
#pragma once

#include <string>

#include "platform/crypt_cert.h"

namespace sofcert {

// Codes of the local readers and the loader.
constexpr int kBadLength = static_cast<int>(0xE0000003u);
constexpr int kNoCertificate = static_cast<int>(0xE000000Du);
constexpr int kBadPassword = static_cast<int>(0xE000007Au);
constexpr int kUnreadable = static_cast<int>(0xE0000001u);

// Loads a certificate, a PFX (its last certificate) or a PKCS#7 message (its first certificate) into
// *context; 0 or one of the codes above.
int Load(const BYTE* bytes, int len, LPCWSTR password, PCCERT_CONTEXT* context);
void Release(PCCERT_CONTEXT* context);

// The answer of an object identifier: subject attributes, e-mail, serial number, or an extension's
// display text ("" when the certificate lacks it). 0 or kBadLength.
int ByOid(PCCERT_CONTEXT context, const char* oid, std::string& utf8);
// Items 1, 2, 5, 7, 8, 53 and 54 of the item table; other items give "".
std::string ByItem(PCCERT_CONTEXT context, int item);
// The object identifier behind items 49-52, or null.
const char* OidOfItem(int item);

}  // namespace sofcert
