/*
 * Serves certificate and PIN requests from a PKCS#11 module. Initilize loads the module and opens
 * a walker on it; the certificate queries list the token certificates afresh through that walker
 * on each call, so no list is kept between calls. The listener works on the same walker from
 * StartListenKey on. Teardown runs in reverse order: listener, walker, library.
 */
#include "deridodazuv/backend/PKCSOperation.h"

#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/errors/ErrorCode.h"
#include "deridodazuv/logger/Log.h"
#include "deridodazuv/p11/Pkcs11Certs.h"
#include "deridodazuv/p11/Pkcs11Loader.h"
#include "deridodazuv/rootcert/RootCertStore.h"

namespace deridodazuv {

namespace {

constexpr int kLoadError = 2012;
constexpr int kNoTokenForPin = 2018;
constexpr int kChangePinError = 2020;

}  // namespace

PKCSOperation::~PKCSOperation() {
  StopListenKey();
  PKCSOperation::Release();
}

int PKCSOperation::Initilize(const std::string& keyTypeName, const std::string& libraryName,
                             const std::string& directory) {
  keyTypeName_ = keyTypeName;
  libraryName_ = libraryName;
  directory_ = directory;
  // An open walker has to be released first. A library left loaded by a failed Open passes this
  // test and is reused, so a retry only opens the walker again.
  if (walker_) return ERR_UNKNOWN;
  if (!libraryHandle_) {
    int result = 0;
    libraryHandle_ = LoadPkcs11Library(keyTypeName_, libraryName_, GetDriverFolder(), &result);
    if (!libraryHandle_) return result;
  }
  int result = 0;
  walker_ = Pkcs11Walker::Open(libraryHandle_, &result);
  loaded_ = walker_ != nullptr;
  return result;
}

int PKCSOperation::Release() {
  if (listener_.Running()) StopListenKey();
  // The walker works on the module's code, so it has to go before FreeLibrary unmaps it, and after
  // the listener, which was given its raw pointer.
  if (walker_) {
    walker_.reset();
    Log::Instance().OutInfo("PKCSOperation::Release", "Resources Fun is released KeyTypeName=%s, dllname=%s",
                            keyTypeName_.c_str(), libraryName_.c_str());
    WriteDebugLog("PKCSOperation::Release--------------- Resources Fun is released KeyTypeName=%s, dllname=%s",
                  keyTypeName_.c_str(), libraryName_.c_str());
  }
  if (!libraryHandle_) return 0;
  FreeLibrary(libraryHandle_);
  libraryHandle_ = nullptr;
  // loaded_ is true only when a walker was opened, so a library whose Open failed is freed without
  // the release lines.
  if (!loaded_) return 0;
  loaded_ = false;
  Log::Instance().OutInfo("PKCSOperation::Release", "Resources is released KeyTypeName=%s, dllname=%s",
                          keyTypeName_.c_str(), libraryName_.c_str());
  WriteDebugLog("PKCSOperation::Release--------------- Resources is released KeyTypeName=%s, dllname=%s",
                keyTypeName_.c_str(), libraryName_.c_str());
  return 0;
}

int PKCSOperation::StartListenKey() {
  if (!IsInitilized() || !walker_) return kLoadError;
  return listener_.Start(walker_.get(), nullptr);
}

int PKCSOperation::StopListenKey() { return listener_.Stop(); }

int PKCSOperation::ListenKeyDevEventChange() { return listener_.TakeChanged() ? ERR_DEV_STATE_UPDATE : 0; }

int PKCSOperation::GetDevCount() {
  std::vector<CK_SLOT_ID> slots;
  // No walker and a failed slot listing both count as 0 devices.
  if (!walker_ || !walker_->ListSlots(slots)) return 0;
  return static_cast<int>(slots.size());
}

std::vector<CCertificate> PKCSOperation::ListTokenCerts() {
  return walker_ ? ListTokenCertificates(*walker_) : std::vector<CCertificate>();
}

int PKCSOperation::GetAllCertCount() { return static_cast<int>(ListTokenCerts().size()); }

std::string PKCSOperation::GetAllCertBase64(const std::string& separator) {
  std::vector<CCertificate> certificates = ListTokenCerts();
  return CertsBase64Text(certificates, separator);
}

std::u16string PKCSOperation::GetAllCertGivenInfo(const std::u16string& separator) {
  std::vector<CCertificate> certificates = ListTokenCerts();
  return CertsGivenInfoText(certificates, separator);
}

bool PKCSOperation::ExistCertSerialNumber(const std::u16string& serial) {
  for (CCertificate& certificate : ListTokenCerts())
    if (CertSerialText(certificate) == serial) return true;
  return false;
}

int PKCSOperation::ChangeUsePinByCertSerialNum(const std::u16string& serial, const std::u16string& oldPin,
                                               const std::u16string& newPin, int* retries) {
  if (!walker_) return kNoTokenForPin;
  switch (ChangePinByCertSerial(*walker_, serial, oldPin, newPin, retries)) {
    case PinChange::kNoSlots: return kNoTokenForPin;
    case PinChange::kChanged: return 0;
    // Outcomes other than kNoSlots and kChanged share 2020, so the code alone does not tell them
    // apart.
    default: return kChangePinError;
  }
}

int PKCSOperation::GetEmptyContainer() { return 0; }

// Neither output is written, so the caller's deleted and retries keep their values.
int PKCSOperation::DelEmptyContainer(const std::u16string&, int*, int*) { return ERR_IGNORE; }

int PKCSOperation::VerifyRootCert(const std::u16string& serial) {
  // A matching serial that fails the root check does not end the search: a second certificate with
  // the same serial can still pass. No match at all also ends in ERR_VERIFY_ROOT.
  for (CCertificate& certificate : ListTokenCerts())
    if (CertSerialText(certificate) == serial && RootCertStore::Instance().VerifyCert(certificate)) return 0;
  return ERR_VERIFY_ROOT;
}

}  // namespace deridodazuv
