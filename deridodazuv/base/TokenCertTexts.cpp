/*
 * Turns encoded certificate bytes into certificate objects and joins the fields of such objects
 * into list texts. The list functions walk the vector in order, and a null field becomes an empty
 * string, so it leaves its place between the separators empty and the later fields do not shift.
 */
#include "deridodazuv/base/TokenCertTexts.h"

#include "deridodazuv/base/AnsiPath.h"
#include "platform/crypt_cert.h"

namespace deridodazuv {

namespace {

std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

CCertificate DecodeTokenCert(const std::vector<unsigned char>& value) {
  CCertificate certificate;
  if (value.empty()) return certificate;
  PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, value.data(),
                                                        static_cast<DWORD>(value.size()));
  if (context) {
    // The duplicate adds a reference for the object, so the free below drops only this function's
    // own.
    certificate.Attach(CertDuplicateCertificateContext(context));
    CertFreeCertificateContext(context);
  }
  return certificate;
}

std::u16string CertSerialText(CCertificate& certificate) {
  LPCWSTR serial = certificate.GetSerialNumberHex(0);
  return serial ? std::u16string(serial) : std::u16string();
}

std::string CertsBase64Text(std::vector<CCertificate>& certificates, const std::string& separator) {
  std::string result;
  for (size_t i = 0; i < certificates.size(); ++i) {
    if (i) result += separator;
    result += WideToAnsi(Text(certificates[i].GetBase64()));
  }
  return result;
}

std::u16string CertsGivenInfoText(std::vector<CCertificate>& certificates, const std::u16string& separator) {
  std::u16string result;
  const std::u16string amp = u"&";
  for (size_t i = 0; i < certificates.size(); ++i) {
    CCertificate& c = certificates[i];
    if (c.IsEncryptionCert()) continue;
    result += CertSerialText(c) + amp + Text(c.GetSubject(1)) + amp + Text(c.GetNotBeforeText()) + amp +
              Text(c.GetNotAfterText()) + amp + Text(c.GetIssuer(1)) + amp + Text(c.GetBase64()) + amp +
              Text(c.GetPublicKeyAlgorithm());
    // The test is on the position in the vector, not on the records written: of two certificates
    // with the second one skipped, i = 0 gives 1 < 2, and the text ends with the separator.
    if (i + 1 < certificates.size()) result += separator;
  }
  return result;
}

}  // namespace deridodazuv
