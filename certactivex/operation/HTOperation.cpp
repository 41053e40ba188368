/*
 * Drives hardware tokens through a library loaded at run time, whose functions are reached as
 * pointers in library_.api. Initilize loads it and sets loaded_; Release undoes both. Listings
 * leave the readers, sessions and containers to walker_ and turn what it hands over into devices,
 * certificates or entries. PIN resets and checks work either on the first token, through
 * OnFirstToken, or on the token with a given serial number. Token events come in through
 * ResponseDevEvent and wait in changed_ until ListenKeyDevEventChange collects them.
 */
#include "certactivex/operation/HTOperation.h"

#include "certactivex/operation/ControlError.h"
#include "deridodazuv/base/TokenCertTexts.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/logger/Log.h"
#include "platform/codepage.h"

using deridodazuv::HsWalker;
using deridodazuv::Log;

namespace certactivex {

namespace {

// These codes stand beside those of ControlError and share its number range, so a new code in
// either place must avoid the other's values.
constexpr int kNoCertificate = 2021;
constexpr int kChangeRefused = 2022;
constexpr int kFindCertForChangePin = 2026;
// Covers a failed session as well as a failed PIN rewrite; the caller cannot tell them apart by
// the code.
constexpr int kSessionOrRewrite = 2028;
constexpr int kUserPinRefused = 2029;

}  // namespace

HTOperation::~HTOperation() { HTOperation::Release(); }

int HTOperation::Initilize(const std::string& keyTypeName, const std::string& dllName, const std::string& extraPath) {
  keyTypeName_ = keyTypeName;
  dllName_ = dllName;
  extraPath_ = extraPath;
  if (library_.handle) return kUnknown;
  int result = library_.Load(false, keyTypeName_, dllName_, GetDriverFolder(), &modulePath_);
  if (result != kOk) return result;
  loaded_ = true;
  return kOk;
}

int HTOperation::Release() {
  loaded_ = false;
  // When Free answers false the log lines are skipped; the destructor calls Release again even
  // after an explicit call.
  if (!library_.Free()) return kOk;
  Log::Instance().OutInfo("HTOperation::Release", "Resources is released KeyTypeName=%s, dllname=%s",
                          keyTypeName_.c_str(), dllName_.c_str());
  deridodazuv::WriteDebugLog("HTOperation::Release--------------- Resources is released KeyTypeName=%s, dllname=%s",
                             keyTypeName_.c_str(), dllName_.c_str());
  return kOk;
}

bool HTOperation::SetDevChgEvent() {
  // The callback keeps a bare pointer to this object, so it must not be run once the object is
  // destroyed.
  void* id = library_.JoinEvents([this](int code) { ResponseDevEvent(code); });
  if (!walker_.RegisterEvents(id)) return false;
  Log::Instance().OutInfo("HTOperation::SetDevChgEvent",
                          " InsertProc and RemoveProc is starting KeyTypeName=%s, dllname=%s", keyTypeName_.c_str(),
                          dllName_.c_str());
  return true;
}

void HTOperation::ResponseDevEvent(int code) {
  plugEvent_->store(code);  // in place before a poll can see the change
  changed_.store(true);
  Log::Instance().OutInfo("HTOperation::ResponseDevEvent", "dev event changed, keyname=%s, dllname=%s",
                          keyTypeName_.c_str(), dllName_.c_str());
}

int HTOperation::StartListenKey() { return kErrorIgnore; }
int HTOperation::StopListenKey() { return kErrorIgnore; }

// Reads and clears the flag in one step, so an event arriving during the poll is not lost. Two
// events before a poll count as one: the next two polls give 2015 and then 0.
int HTOperation::ListenKeyDevEventChange() { return changed_.exchange(false) ? kDevStateUpdate : kOk; }

int HTOperation::GetDevCount() { return static_cast<int>(walker_.GetReaderList().size()); }

std::vector<KeyDeviceInfo> HTOperation::GetKeyEquipmentInfo() {
  std::vector<KeyDeviceInfo> devices;
  if (!loaded_) return devices;
  walker_.ForEachToken(HsWalker::Reads::kSerialLabel, HsWalker::Close::kAlways, [&](HsWalker::Token& token) {
    devices.push_back({token.serialHex, token.label, std::string()});
    return HsWalker::Next::kGoOn;
  });
  return devices;
}

int HTOperation::EnumCertCallback(bool (*callback)(CCertificate* certificate, UsbKey* owner)) {
  std::vector<CCertificate> certificates = walker_.CollectCertificates();
  if (certificates.empty()) return kErrorIgnore;
  // The callback gets a pointer into the local vector, valid until this method returns. The first
  // false ends the listing.
  for (CCertificate& certificate : certificates)
    if (!callback(&certificate, owner_)) return kEnumCallbackRefused;
  return kOk;
}

int HTOperation::EnumAllCertCallback(CertEntryCallback callback) { return EnumEntries(callback); }

int HTOperation::GetAllCertCount() { return static_cast<int>(walker_.CollectCertificates().size()); }

std::string HTOperation::GetAllCertBase64(const std::string& separator) { return walker_.AllCertBase64(separator); }

std::u16string HTOperation::GetAllCertGivenInfo(const std::u16string& separator) {
  return walker_.AllCertGivenInfo(separator);
}

bool HTOperation::ExistCertSerialNumber(const std::u16string& serialNumber) {
  return walker_.ExistCertSerialNumber(serialNumber);
}

int HTOperation::ChangeUsePinByCertSerialNum(const std::u16string& serialNumber, const std::u16string& oldPin,
                                             const std::u16string& newPin, int* retries) {
  switch (walker_.ChangeUserPin(serialNumber, oldPin, newPin, retries)) {
    case HsWalker::PinChange::kChanged: return kOk;
    case HsWalker::PinChange::kRefused: return kChangeRefused;
    default: return kNoCertificate;
  }
}

int HTOperation::GetEmptyContainer() { return 0; }

int HTOperation::DelEmptyContainer(const std::u16string&, int*, int*) { return kErrorIgnore; }

int HTOperation::FindCertForChangePin(const std::u16string& serialNumber) {
  return ExistCertSerialNumber(serialNumber) ? kOk : kFindCertForChangePin;
}

// Goes from the library to the reader, the connection and the transaction before it runs the work,
// and closes the session whatever code the work returns. Only the first reader in the list is
// used, even with several tokens plugged in. The caller picks the code for a failed connection.
int HTOperation::OnFirstToken(int connectFailed, const std::function<int(HS_HANDLE)>& work) {
  if (!loaded_) return kDllLoadError;
  std::vector<std::string> readers = walker_.GetReaderList();
  if (readers.empty()) return kKeyNotFind;
  const deridodazuv::HsEntryPoints& api = library_.api;
  HS_HANDLE device = nullptr;
  if (api.HSConnectDev(readers.front().c_str(), &device) != 0) return connectFailed;
  if (!api.HSBeginTransaction || api.HSBeginTransaction(device) != 0) {
    // No transaction has begun, so the device is just disconnected instead of going through
    // CloseSession.
    if (api.HSDisconnectDev) api.HSDisconnectDev(device);
    return kSessionOrRewrite;
  }
  int result = work(device);
  walker_.CloseSession(device, HsWalker::Close::kAlways);
  return result;
}

int HTOperation::InitUserPin(const std::string& adminPin, const std::string& newPin, int*) {
  const deridodazuv::HsEntryPoints& api = library_.api;
  return OnFirstToken(kSessionOrRewrite, [&](HS_HANDLE device) {
    uint32_t value = 0;
    // A null entry point gives the same code as a refused rewrite.
    bool done = api.HSReWriteUserPin && api.HSReWriteUserPin(device, adminPin.c_str(), newPin.c_str(), &value) == 0;
    return done ? static_cast<int>(kOk) : kSessionOrRewrite;
  });
}

int HTOperation::InitKeyUserPin(const std::string& serialNumber, const std::string& adminPin, const std::string& newPin,
                                int*) {
  if (!loaded_) return kDllLoadError;
  const deridodazuv::HsEntryPoints& api = library_.api;
  // Stays the answer when no token has this serial number. The comparison is exact, so the text
  // must match serialHex in letter case too.
  int result = kKeyNotFind;
  walker_.ForEachToken(HsWalker::Reads::kSerial, HsWalker::Close::kAlways, [&](HsWalker::Token& token) {
    if (token.serialHex != serialNumber) return HsWalker::Next::kGoOn;
    uint32_t value = 0;
    bool done =
        api.HSReWriteUserPin && api.HSReWriteUserPin(token.device, adminPin.c_str(), newPin.c_str(), &value) == 0;
    result = done ? kOk : kSessionOrRewrite;
    return HsWalker::Next::kStop;
  });
  return result;
}

int HTOperation::VerifyUserPin(const std::string& pin, int* retries) {
  const deridodazuv::HsEntryPoints& api = library_.api;
  // A token that cannot be connected is a session failure, not a refused PIN.
  return OnFirstToken(kSessionOrRewrite, [&](HS_HANDLE device) {
    uint32_t count = 0;
    // Both returns must have type int for the lambda's result to be deduced, hence the cast. The
    // retry count is written only on a refusal, and is 0 if the entry point is null.
    if (api.HSVerifyUserPin && api.HSVerifyUserPin(device, pin.c_str(), &count) == 0) return static_cast<int>(kOk);
    if (retries) *retries = static_cast<int>(count);
    return kUserPinRefused;
  });
}

// Appends to the list and returns its full size, counting entries that were there before. A
// container of kind 0 gives an entry with a default-made certificate, so its name is still listed;
// a certificate handed over by the walk gives an entry of its own, so a container name can occur
// more than once.
int HTOperation::GetAllCert(KeyCertList* entries) {
  if (!loaded_ || !entries) return 0;
  walker_.ForEachToken(HsWalker::Reads::kSerialLabelCount, HsWalker::Close::kWhenEnded, [&](HsWalker::Token& token) {
    auto add = [&](const std::string& container, const HsWalker::Bytes* der) {
      auto entry = std::make_unique<KeyCertEntry>();
      entry->device = {token.serialHex, token.label, container};
      entry->certificate = std::make_unique<CCertificate>(der ? deridodazuv::DecodeTokenCert(*der) : CCertificate());
      entries->push_back(std::move(entry));
    };
    walker_.WalkContainers(
        token,
        [&](const HsWalker::Container& container) {
          if (container.kind == 0) add(container.name, nullptr);
          return true;
        },
        [&](const HsWalker::Container& container, uint32_t, const HsWalker::Bytes& der) {
          add(container.name, &der);
          return true;
        });
    return HsWalker::Next::kGoOn;
  });
  return static_cast<int>(entries->size());
}

}  // namespace certactivex
