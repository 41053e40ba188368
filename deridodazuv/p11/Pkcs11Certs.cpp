#include "deridodazuv/p11/Pkcs11Certs.h"

#include "deridodazuv/base/AnsiPath.h"
#include "platform/codepage.h"
#include "platform/crypt_cert.h"

namespace deridodazuv {

namespace {

constexpr int kUnknownRetries = 999;

std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

CCertificate DecodeTokenCert(const Pkcs11Walker::Bytes& value) {
  CCertificate certificate;
  if (value.empty()) return certificate;
  PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, value.data(),
                                                        static_cast<DWORD>(value.size()));
  if (context) {
    certificate.Attach(CertDuplicateCertificateContext(context));
    CertFreeCertificateContext(context);
  }
  return certificate;
}

std::u16string CertSerialText(CCertificate& certificate) {
  LPCWSTR serial = certificate.GetSerialNumberHex(0);
  return serial ? std::u16string(serial) : std::u16string();
}

std::vector<CCertificate> ListTokenCertificates(Pkcs11Walker& walker) {
  std::vector<CCertificate> certificates;
  for (const Pkcs11Walker::Bytes& value : walker.ListCertValues()) {
    CCertificate certificate = DecodeTokenCert(value);
    if (certificate.IsLoaded()) certificates.push_back(certificate);
  }
  return certificates;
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
    if (i + 1 < certificates.size()) result += separator;
  }
  return result;
}

PinChange ChangePinByCertSerial(Pkcs11Walker& walker, const std::u16string& serial, const std::u16string& oldPin,
                                const std::u16string& newPin, int* retries) {
  std::string oldAnsi = platform::WideToMultiByte(CP_THREAD_ACP, oldPin);
  std::string newAnsi = platform::WideToMultiByte(CP_THREAD_ACP, newPin);
  CK_FUNCTION_LIST_PTR f = walker.functions();
  bool changed = false;
  bool listed = walker.ForEachSession([&](CK_SLOT_ID, CK_SESSION_HANDLE session) {
    walker.ForEachCertObject(session, [&](CK_OBJECT_HANDLE object) {
      Pkcs11Walker::Bytes value;
      if (!walker.ReadAttribute(session, object, CKA_VALUE, value)) return false;
      CCertificate certificate = DecodeTokenCert(value);
      if (!certificate.IsLoaded() || CertSerialText(certificate) != serial) return false;
      CK_RV rv = f->C_SetPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(oldAnsi.data()), oldAnsi.size(),
                             reinterpret_cast<CK_UTF8CHAR_PTR>(newAnsi.data()), newAnsi.size());
      if (retries) *retries = kUnknownRetries;
      if (rv == CKR_OK) changed = true;
      return true;
    });
  });
  if (!listed) return PinChange::kNoSlots;
  return changed ? PinChange::kChanged : PinChange::kNotChanged;
}

}  // namespace deridodazuv
