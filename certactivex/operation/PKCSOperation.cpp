/*
 * Drives tokens through a PKCS#11 library: Initilize loads the DLL and opens walker_ on it, and
 * the slot, certificate and PIN methods work through that walker. Until that has succeeded they
 * give an error code, zero or an empty result. Certificates are read from the token again on every
 * query, with nothing cached here. The listener thread reports through the shared plug code
 * instead of through this object. Release undoes the setup in a fixed order: listener, walker,
 * library.
 */
#include "certactivex/operation/PKCSOperation.h"

#include <cstring>

#include "certactivex/operation/ControlError.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/logger/Log.h"
#include "deridodazuv/p11/Pkcs11Certs.h"
#include "deridodazuv/p11/Pkcs11Loader.h"
#include "platform/codepage.h"

using deridodazuv::Pkcs11Walker;

namespace certactivex {

namespace {

// 2019 stands for a missing library as well as for no slots, and 2021 for the other failures of a
// PIN change. 2028 covers a session that does not open, a refused SO login and a failed C_InitPIN;
// 2029 is a refused user login alone.
constexpr int kNoSlotsForPin = 2019;
constexpr int kChangePinFailed = 2021;
constexpr int kFindCertForChangePin = 2026;
constexpr int kSessionOrSoLogin = 2028;
constexpr int kUserLogin = 2029;
// The vendor attribute that names a certificate's container.
constexpr CK_ATTRIBUTE_TYPE kContainerAttribute = 0x80455053;
// The key type whose library is taken from the driver folder only.
const char kDriverFolderKeyType[] = "Tarn3003333";

// PKCS#11 declares PIN parameters as non-const pointers, hence the cast. The pointer borrows the
// string's buffer, so the string must outlive the call; the length is passed separately.
CK_UTF8CHAR_PTR PinBytes(const std::string& pin) {
  return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data()));
}

// C_Login as the SO, then C_InitPIN with the new PIN; the session stays open for the caller to close.
int InitPinInSession(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, const std::string& soPin,
                     const std::string& newPin) {
  // C_InitPIN is accepted only in a read/write session with the SO logged in, so the login has to
  // come first and the caller must open the session with CKF_RW_SESSION.
  if (f->C_Login(session, CKU_SO, PinBytes(soPin), soPin.size()) != CKR_OK) return kSessionOrSoLogin;
  return f->C_InitPIN(session, PinBytes(newPin), newPin.size()) == CKR_OK ? kOk : kSessionOrSoLogin;
}

}  // namespace

PKCSOperation::~PKCSOperation() {
  StopListenKey();
  PKCSOperation::Release();
}

int PKCSOperation::Initilize(const std::string& keyTypeName, const std::string& dllName, const std::string& extraPath) {
  keyTypeName_ = keyTypeName;
  dllName_ = dllName;
  extraPath_ = extraPath;
  // An open walker is kept and the call refused. A library handle left by an attempt whose walker
  // did not open is used again below.
  if (walker_) return kUnknown;
  int result = kOk;
  if (!libraryHandle_) {
    if (keyTypeName_ == kDriverFolderKeyType) {
      std::u16string path = GetDriverFolder() + platform::MultiByteToWide(CP_ACP, dllName_);
      // With a full path, this flag makes Windows look for the DLL's own dependencies in the DLL's
      // folder first. A failed load does not return here but ends as kUnknown below, whereas the
      // other branch returns the loader's own code.
      libraryHandle_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    } else {
      libraryHandle_ = deridodazuv::LoadPkcs11Library(keyTypeName_, dllName_, GetDriverFolder(), &result);
      if (!libraryHandle_) return result;
    }
    if (keyTypeName_ != deridodazuv::kSystemPkcs11KeyType) modulePath_ = deridodazuv::LoadedModulePath(libraryHandle_);
  }
  // A library missing from the driver folder has no C_GetFunctionList: 2005.
  walker_ = libraryHandle_ ? Pkcs11Walker::Open(libraryHandle_, &result) : nullptr;
  // loaded_ follows the walker, and the code that Open leaves in result is not passed on: a walker
  // that does not open gives kUnknown.
  loaded_ = walker_ != nullptr;
  return loaded_ ? kOk : kUnknown;
}

// The walker works with functions inside the library, so it must go before FreeLibrary. A second
// call finds no handle and returns kOk.
int PKCSOperation::Release() {
  if (listener_.Running()) StopListenKey();
  if (walker_) {
    walker_.reset();
    deridodazuv::WriteDebugLog(
        "PKCSOperation::Release--------------- Resources Fun is released KeyTypeName=%s, dllname=%s",
        keyTypeName_.c_str(), dllName_.c_str());
  }
  if (!libraryHandle_) return kOk;
  FreeLibrary(libraryHandle_);
  libraryHandle_ = nullptr;
  // A library whose walker never opened is freed as well, only without the log line.
  if (!loaded_) return kOk;
  loaded_ = false;
  deridodazuv::WriteDebugLog("PKCSOperation::Release--------------- Resources is released KeyTypeName=%s, dllname=%s",
                             keyTypeName_.c_str(), dllName_.c_str());
  return kOk;
}

int PKCSOperation::StartListenKey() {
  if (!IsInitilized() || !walker_) return kDllLoadError;
  CK_FUNCTION_LIST_PTR f = walker_->functions();
  // Runs on the listener's thread, which may outlive this object: the slot's information gives plug
  // code 1, else 2, in the code it shares.
  return listener_.Start(walker_.get(), [plugEvent = plugEvent_, f](CK_SLOT_ID slot) {
    CK_SLOT_INFO info{};
    plugEvent->store(f->C_GetSlotInfo(slot, &info) == CKR_OK ? 1 : 2);
  });
}

int PKCSOperation::StopListenKey() { return listener_.Stop(); }

int PKCSOperation::ListenKeyDevEventChange() { return listener_.TakeChanged() ? kDevStateUpdate : kOk; }

int PKCSOperation::GetDevCount() {
  std::vector<CK_SLOT_ID> slots;
  if (!walker_ || !walker_->ListSlots(slots)) return 0;
  return static_cast<int>(slots.size());
}

std::vector<KeyDeviceInfo> PKCSOperation::GetKeyEquipmentInfo() {
  std::vector<KeyDeviceInfo> devices;
  if (!IsInitilized() || !walker_) return devices;
  CK_FUNCTION_LIST_PTR f = walker_->functions();
  walker_->WithSlots([&](const std::vector<CK_SLOT_ID>& slots) {
    for (CK_SLOT_ID slot : slots) {
      CK_TOKEN_INFO info{};
      // A token whose information cannot be read is left out, so the list may be shorter than
      // GetDevCount, which counts slots.
      if (f->C_GetTokenInfo(slot, &info) != CKR_OK) continue;
      devices.push_back({deridodazuv::TokenFieldText(info.serialNumber, sizeof info.serialNumber),
                         deridodazuv::TokenFieldText(info.label, sizeof info.label), std::string()});
    }
  });
  return devices;
}

// The callback gets pointers into a local vector; they are valid only until this method returns.
int PKCSOperation::EnumCertCallback(bool (*callback)(CCertificate* certificate, UsbKey* owner)) {
  if (!walker_) return kErrorIgnore;
  std::vector<CCertificate> certificates = deridodazuv::ListTokenCertificates(*walker_);
  if (certificates.empty()) return kErrorIgnore;
  for (CCertificate& certificate : certificates)
    if (!callback(&certificate, owner_)) return kEnumCallbackRefused;
  return kOk;
}

int PKCSOperation::EnumAllCertCallback(CertEntryCallback callback) { return EnumEntries(callback); }

// Counts by listing the certificates themselves, so it costs as much token access as fetching
// them.
int PKCSOperation::GetAllCertCount() {
  return walker_ ? static_cast<int>(deridodazuv::ListTokenCertificates(*walker_).size()) : 0;
}

std::string PKCSOperation::GetAllCertBase64(const std::string& separator) {
  if (!walker_) return std::string();
  std::vector<CCertificate> certificates = deridodazuv::ListTokenCertificates(*walker_);
  return deridodazuv::CertsBase64Text(certificates, separator);
}

std::u16string PKCSOperation::GetAllCertGivenInfo(const std::u16string& separator) {
  if (!walker_) return std::u16string();
  std::vector<CCertificate> certificates = deridodazuv::ListTokenCertificates(*walker_);
  return deridodazuv::CertsGivenInfoText(certificates, separator);
}

bool PKCSOperation::ExistCertSerialNumber(const std::u16string& serialNumber) {
  if (!walker_) return false;
  // The texts are compared exactly, so serialNumber must have the same form and letter case that
  // CertSerialText produces.
  for (CCertificate& certificate : deridodazuv::ListTokenCertificates(*walker_))
    if (deridodazuv::CertSerialText(certificate) == serialNumber) return true;
  return false;
}

int PKCSOperation::ChangeUsePinByCertSerialNum(const std::u16string& serialNumber, const std::u16string& oldPin,
                                               const std::u16string& newPin, int* retries) {
  if (!walker_) return kNoSlotsForPin;
  switch (deridodazuv::ChangePinByCertSerial(*walker_, serialNumber, oldPin, newPin, retries)) {
    case deridodazuv::PinChange::kNoSlots: return kNoSlotsForPin;
    case deridodazuv::PinChange::kChanged: return kOk;
    default: return kChangePinFailed;
  }
}

int PKCSOperation::GetEmptyContainer() { return 0; }

int PKCSOperation::DelEmptyContainer(const std::u16string&, int*, int*) { return kErrorIgnore; }

int PKCSOperation::FindCertForChangePin(const std::u16string&) { return kFindCertForChangePin; }

int PKCSOperation::LoginFirstSlot(CK_USER_TYPE userType, const std::string& pin, int sessionFailure,
                                  int loginFailure, const std::function<int(CK_SESSION_HANDLE)>& then) {
  if (!IsInitilized() || !walker_) return kDllLoadError;
  CK_FUNCTION_LIST_PTR f = walker_->functions();
  // Stays the result when WithSlots does not run the lambda.
  int result = kKeyNotFind;
  walker_->WithSlots([&](const std::vector<CK_SLOT_ID>& slots) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // PKCS#11 requires CKF_SERIAL_SESSION on every open; the read/write flag is needed for
    // C_InitPIN, which InitUserPin runs in this session.
    if (f->C_OpenSession(slots.front(), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK) {
      result = sessionFailure;
      return;
    }
    // An empty then means that the login itself was the whole task, as in VerifyUserPin.
    if (f->C_Login(session, userType, PinBytes(pin), pin.size()) != CKR_OK) result = loginFailure;
    else result = then ? then(session) : kOk;
    // Reached after a failed login too, so an opened session is closed on both paths. There is no
    // C_Logout: closing the application's last session with a token also ends its login.
    f->C_CloseSession(session);
  });
  return result;
}

int PKCSOperation::InitUserPin(const std::string& adminPin, const std::string& newPin, int*) {
  // f may be null here, but LoginFirstSlot then returns kDllLoadError before it would run the
  // lambda that uses it. The retries argument is not written.
  CK_FUNCTION_LIST_PTR f = walker_ ? walker_->functions() : nullptr;
  return LoginFirstSlot(CKU_SO, adminPin, kSessionOrSoLogin, kSessionOrSoLogin, [&](CK_SESSION_HANDLE session) {
    return f->C_InitPIN(session, PinBytes(newPin), newPin.size()) == CKR_OK ? kOk : kSessionOrSoLogin;
  });
}

// Goes through the slots instead of taking the first one, and resets the PIN on each token whose
// serial matches. A failure to open the session, log in or set the PIN ends the walk with that
// code.
int PKCSOperation::InitKeyUserPin(const std::string& serialNumber, const std::string& adminPin,
                                  const std::string& newPin, int*) {
  if (!IsInitilized() || !walker_) return kDllLoadError;
  CK_FUNCTION_LIST_PTR f = walker_->functions();
  // No token with the serial is reported as a missing key, not as success.
  int result = kKeyNotFind;
  bool listed = walker_->WithSlots([&](const std::vector<CK_SLOT_ID>& slots) {
    for (CK_SLOT_ID slot : slots) {
      CK_TOKEN_INFO info{};
      if (f->C_GetTokenInfo(slot, &info) != CKR_OK ||
          deridodazuv::TokenFieldText(info.serialNumber, sizeof info.serialNumber) != serialNumber)
        continue;
      CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
      if (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK) {
        result = kSessionOrSoLogin;
        return;
      }
      result = InitPinInSession(f, session, adminPin, newPin);
      f->C_CloseSession(session);
      // After a success the loop goes on, so a second token with the same serial is reset as well.
      if (result != kOk) return;
    }
  });
  return listed ? result : kKeyNotFind;
}

int PKCSOperation::VerifyUserPin(const std::string& pin, int*) {
  return LoginFirstSlot(CKU_USER, pin, kSessionOrSoLogin, kUserLogin, nullptr);
}

// Appends to entries without clearing it, and the return value is the size of the whole list: with
// 2 entries already present and 3 found, it returns 5.
int PKCSOperation::GetAllCert(KeyCertList* entries) {
  if (!walker_ || !entries) return 0;
  CK_FUNCTION_LIST_PTR f = walker_->functions();
  walker_->ForEachSession([&](CK_SLOT_ID slot, CK_SESSION_HANDLE session) {
    CK_TOKEN_INFO info{};
    if (f->C_GetTokenInfo(slot, &info) != CKR_OK) return;
    std::string serial = deridodazuv::TokenFieldText(info.serialNumber, sizeof info.serialNumber);
    std::string label = deridodazuv::TokenFieldText(info.label, sizeof info.label);
    walker_->ForEachCertObject(session, [&](CK_OBJECT_HANDLE object) {
      Pkcs11Walker::Bytes value, container;
      // A certificate object is listed only when both its value and its container attribute can be
      // read.
      if (!walker_->ReadAttribute(session, object, CKA_VALUE, value) ||
          !walker_->ReadAttribute(session, object, kContainerAttribute, container))
        return false;
      auto entry = std::make_unique<KeyCertEntry>();
      entry->device = {serial, label,
                       std::string(container.begin(), std::find(container.begin(), container.end(), '\0'))};
      entry->certificate = std::make_unique<CCertificate>(deridodazuv::DecodeTokenCert(value));
      entries->push_back(std::move(entry));
      return false;
    });
  });
  return static_cast<int>(entries->size());
}

}  // namespace certactivex
