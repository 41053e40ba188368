#include "deridodazuv/p11/Pkcs11Certs.h"

#include "platform/codepage.h"

namespace deridodazuv {

namespace {

constexpr int kUnknownRetries = 999;

}  // namespace

std::vector<CCertificate> ListTokenCertificates(Pkcs11Walker& walker) {
  std::vector<CCertificate> certificates;
  for (const Pkcs11Walker::Bytes& value : walker.ListCertValues()) {
    CCertificate certificate = DecodeTokenCert(value);
    if (certificate.IsLoaded()) certificates.push_back(certificate);
  }
  return certificates;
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
