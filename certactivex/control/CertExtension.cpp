/*
 * Imports a certificate from memory, looks up one extension and copies its content out as text.
 * The output is written only for kFound.
 */
#include "certactivex/control/CertExtension.h"

#include "certificate/object/Certificate.h"

namespace certactivex {

namespace {

// The bytes after the DER tag and length (short or long form); empty when they do not fit.
std::u16string ValueContent(const BYTE* value, DWORD size) {
  std::u16string text;
  if (size < 2) return text;
  size_t header = 2;
  // In the long form the low seven bits count the length bytes that follow: 0x82 gives a header of
  // 4, while a short length such as 0x1E leaves it at 2. A header beyond size ends the loop at
  // once.
  if (value[1] & 0x80) header += value[1] & 0x7F;
  for (size_t i = header; i < size && value[i] != 0; ++i) text += static_cast<char16_t>(value[i]);
  return text;
}

}  // namespace

ExtensionLookup ReadCertExtension(const std::string& certificate, const std::string& oid, std::u16string* text) {
  CCertificate cert;
  cert.Import(reinterpret_cast<const BYTE*>(certificate.data()), static_cast<DWORD>(certificate.size()), nullptr);
  PCCERT_CONTEXT context = cert.GetContext();
  if (!context || !context->pCertInfo) return ExtensionLookup::kNoCertificate;
  PCERT_EXTENSION extension =
      CertFindExtension(oid.c_str(), context->pCertInfo->cExtension, context->pCertInfo->rgExtension);
  if (!extension) return ExtensionLookup::kMissing;
  *text = ValueContent(extension->Value.pbData, extension->Value.cbData);
  return ExtensionLookup::kFound;
}

}  // namespace certactivex
