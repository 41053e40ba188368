#include "deridodazuv/backend/PKCSOperation.h"

#include "deridodazuv/base/AnsiPath.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/errors/ErrorCode.h"
#include "deridodazuv/logger/Log.h"
#include "deridodazuv/p11/Pkcs11Certs.h"
#include "deridodazuv/rootcert/RootCertStore.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/kernel.h"

namespace deridodazuv {

namespace {

constexpr int kLoadError = 2012;
constexpr int kWaitTimeout = 2013;
constexpr int kWaitAbandoned = 2014;
constexpr int kNoTokenForPin = 2018;
constexpr int kChangePinError = 2020;
// The only key-type name whose library is loaded by its own name.
const char kSystemKeyType[] = "voridov";

std::u16string Wide(const std::string& ansi) { return platform::MultiByteToWide(CP_ACP, ansi); }

std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

PKCSOperation::~PKCSOperation() {
  StopListenKey();
  PKCSOperation::Release();
}

HMODULE PKCSOperation::LoadModuleLibrary() {
  if (keyTypeName_ == kSystemKeyType) {
    std::u16string name = Wide(libraryName_);
    HMODULE library = LoadLibraryW(name.c_str());
    WCHAR fileName[1024] = {};
    HMODULE loaded = GetModuleHandleW(name.c_str());
    if (!library || !loaded || GetModuleFileNameW(loaded, fileName, 1024) == 0) {
      if (library) FreeLibrary(library);
      return nullptr;
    }
    WriteDebugLog("PKCSOperation::Initilize-----------------Load Path : %s-------------------",
                  WideToAnsi(fileName).c_str());
    return library;
  }
  std::u16string path = GetDriverFolder() + Wide(libraryName_);
  std::string pathText = WideToAnsi(path);
  WriteDebugLog("PKCSOperation::Initilize-----------------Load Path : %s-------------------", pathText.c_str());
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library) return library;
  // The library name by the system's search order.
  library = libraryName_.empty() ? nullptr : LoadLibraryW(Wide(libraryName_).c_str());
  if (!library) {
    WriteDebugLog("PKCSOperation::Initilize-----------------Load error : %d-------------------",
                  static_cast<int>(GetLastError()));
    return nullptr;
  }
  WriteDebugLog("PKCSOperation::Initilize-----------------Load From System : %s-------------------", pathText.c_str());
  return library;
}

int PKCSOperation::Initilize(const std::string& keyTypeName, const std::string& libraryName,
                             const std::string& directory) {
  keyTypeName_ = keyTypeName;
  libraryName_ = libraryName;
  directory_ = directory;
  if (walker_) return ERR_UNKNOWN;
  if (!libraryHandle_) {
    libraryHandle_ = LoadModuleLibrary();
    if (!libraryHandle_) return keyTypeName_ == kSystemKeyType ? ERR_UNKNOWN : kLoadError;
  }
  CK_RV rv = CKR_OK;
  std::shared_ptr<Pkcs11Module> module = Pkcs11Module::Attach(libraryHandle_, &rv);
  if (!module) {
    if (rv != CKR_FUNCTION_NOT_SUPPORTED)
      WriteDebugLog("PKCSOperation::Initilize-----------------C_Initialize err -------------------%d",
                    static_cast<int>(rv));
    return ERR_UNKNOWN;
  }
  walker_ = std::make_unique<Pkcs11Walker>(std::move(module));
  loaded_ = true;
  WriteDebugLog("PKCSOperation::Initilize-----------------Load Success -------------------");
  return 0;
}

int PKCSOperation::Release() {
  if (listenerThread_) StopListenKey();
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
  if (!loaded_) return 0;
  loaded_ = false;
  Log::Instance().OutInfo("PKCSOperation::Release", "Resources is released KeyTypeName=%s, dllname=%s",
                          keyTypeName_.c_str(), libraryName_.c_str());
  WriteDebugLog("PKCSOperation::Release--------------- Resources is released KeyTypeName=%s, dllname=%s",
                keyTypeName_.c_str(), libraryName_.c_str());
  return 0;
}

DWORD WINAPI PKCSOperation::ResponseDevEvent(LPVOID self) {
  auto* operation = static_cast<PKCSOperation*>(self);
  while (operation->listening_) {
    CK_SLOT_ID slot = 0;
    if (operation->walker_->PollSlotEvent(&slot)) {
      operation->devChanged_ = true;
      Log::Instance().OutInfo("PKCSOperation::ResponseDevEvent", "dev event changed, keyname=%s, dllname=%s",
                              operation->keyTypeName_.c_str(), operation->libraryName_.c_str());
    }
    Sleep(300);
  }
  return 0;
}

int PKCSOperation::StartListenKey() {
  if (!IsInitilized() || !walker_) return kLoadError;
  if (listenerThread_) return ERR_UNKNOWN;
  // Set before the thread starts, so that a stop right after the start always finds it.
  listening_ = true;
  listenerThread_ = CreateThread(nullptr, 0, &PKCSOperation::ResponseDevEvent, this, 0, nullptr);
  if (!listenerThread_) {
    listening_ = false;
    return ERR_UNKNOWN;
  }
  Log::Instance().OutInfo("PKCSOperation::StartListenKey", "Thread is starting keyname=%s, dllname=%s",
                          keyTypeName_.c_str(), libraryName_.c_str());
  return 0;
}

int PKCSOperation::StopListenKey() {
  if (!listening_ || !listenerThread_) return ERR_UNKNOWN;
  const char* key = keyTypeName_.c_str();
  const char* dll = libraryName_.c_str();
  Log::Instance().OutInfo("PKCSOperation::StopListenKey", "Thread is stopping keyname=%s, dllname=%s", key, dll);
  WriteDebugLog("PKCSOperation::StopListenKey--------------- Thread is stopping keyname=%s, dllname=%s", key, dll);
  listening_ = false;
  DWORD wait = WaitForSingleObject(listenerThread_, INFINITE);
  struct WaitRow {
    DWORD wait;
    const char* text;
    int result;
  };
  static const WaitRow kWaitRows[] = {
      {WAIT_OBJECT_0, "Thread is WAIT_OBJECT_0 keyname=%s, dllname=%s", 0},
      {WAIT_TIMEOUT, "Thread is WAIT_TIMEOUT keyname=%s, dllname=%s", kWaitTimeout},
      {WAIT_ABANDONED, "Thread is WAIT_ABANDONED keyname=%s, dllname=%s", kWaitAbandoned},
  };
  int result = ERR_UNKNOWN;
  for (const WaitRow& row : kWaitRows) {
    if (row.wait != wait) continue;
    result = row.result;
    Log::Instance().OutInfo("PKCSOperation::StopListenKey", row.text, key, dll);
    WriteDebugLog((std::string("PKCSOperation::StopListenKey--------------- ") + row.text).c_str(), key, dll);
  }
  Log::Instance().OutInfo("PKCSOperation::StopListenKey", "Thread is stopped keyname=%s, dllname=%s", key, dll);
  WriteDebugLog("PKCSOperation::StopListenKey--------------- Thread is stopped keyname=%s, dllname=%s", key, dll);
  CloseHandle(listenerThread_);
  listenerThread_ = nullptr;
  return result;
}

int PKCSOperation::ListenKeyDevEventChange() { return devChanged_.exchange(false) ? ERR_DEV_STATE_UPDATE : 0; }

int PKCSOperation::GetDevCount() {
  std::vector<CK_SLOT_ID> slots;
  if (!walker_ || !walker_->ListSlots(slots)) return 0;
  return static_cast<int>(slots.size());
}

std::vector<CCertificate> PKCSOperation::ListTokenCerts() {
  return walker_ ? ListTokenCertificates(*walker_) : std::vector<CCertificate>();
}

int PKCSOperation::GetAllCertCount() { return static_cast<int>(ListTokenCerts().size()); }

std::string PKCSOperation::GetAllCertBase64(const std::string& separator) {
  std::string result;
  std::vector<CCertificate> certificates = ListTokenCerts();
  for (size_t i = 0; i < certificates.size(); ++i) {
    if (i) result += separator;
    result += WideToAnsi(Text(certificates[i].GetBase64()));
  }
  return result;
}

std::u16string PKCSOperation::GetAllCertGivenInfo(const std::u16string& separator) {
  std::u16string result;
  std::vector<CCertificate> certificates = ListTokenCerts();
  for (size_t i = 0; i < certificates.size(); ++i) {
    CCertificate& c = certificates[i];
    if (c.IsEncryptionCert()) continue;
    const std::u16string amp = u"&";
    result += CertSerialText(c) + amp + Text(c.GetSubject(1)) + amp + Text(c.GetNotBeforeText()) + amp +
              Text(c.GetNotAfterText()) + amp + Text(c.GetIssuer(1)) + amp + Text(c.GetBase64()) + amp +
              Text(c.GetPublicKeyAlgorithm());
    if (i + 1 < certificates.size()) result += separator;
  }
  return result;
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
    default: return kChangePinError;
  }
}

int PKCSOperation::GetEmptyContainer() { return 0; }

int PKCSOperation::DelEmptyContainer(const std::u16string&, int*, int*) { return ERR_IGNORE; }

int PKCSOperation::VerifyRootCert(const std::u16string& serial) {
  for (CCertificate& certificate : ListTokenCerts())
    if (CertSerialText(certificate) == serial && RootCertStore::Instance().VerifyCert(certificate)) return 0;
  return ERR_VERIFY_ROOT;
}

}  // namespace deridodazuv
