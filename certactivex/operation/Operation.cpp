/*
 * Supplies the behaviour a token back-end inherits when it does not override a method, plus shared
 * helpers built on the virtual GetAllCert. The defaults touch no device: requests that need a
 * token mostly answer kUnknown, while queries give zero, false or an empty value. Container
 * deletion goes through the CSP named in the owner's key type, so SetOwner has to come first;
 * without an owner both deletion methods answer kUnknown. DelNullContainers compares the
 * provider's container names with the token's own listing before it deletes.
 */
#include "certactivex/operation/Operation.h"

#include "certactivex/keymgr/UsbKey.h"
#include "certactivex/operation/ControlError.h"
#include "deridodazuv/base/ProviderContainers.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "platform/codepage.h"

namespace certactivex {

using deridodazuv::WriteDebugLog;

Operation::Operation(int interfaceType) : interfaceType_(interfaceType) {}
Operation::~Operation() = default;

// Stores no names and leaves loaded_ false, so an override has to fill the protected fields and
// set loaded_ itself.
int Operation::Initilize(const std::string&, const std::string&, const std::string&) { return kOk; }
int Operation::Release() { return kOk; }
bool Operation::IsInitilized() { return loaded_; }
// Starting fails but stopping succeeds, so a caller can stop a back-end without a listener and see
// no error.
int Operation::StartListenKey() { return kUnknown; }
int Operation::StopListenKey() { return kOk; }
int Operation::ListenKeyDevEventChange() { return kOk; }
int Operation::OpenDev() { return 0; }
int Operation::GetDevCount() { return 0; }
std::vector<KeyDeviceInfo> Operation::GetKeyEquipmentInfo() { return {}; }
int Operation::EnumCertCallback(bool (*)(CCertificate*, UsbKey*)) { return kOk; }
int Operation::EnumAllCertCallback(CertEntryCallback) { return kOk; }
int Operation::GetAllCertCount() { return 0; }
std::string Operation::GetAllCertBase64(const std::string&) { return std::string(); }
std::u16string Operation::GetAllCertGivenInfo(const std::u16string&) { return std::u16string(); }
bool Operation::ExistCertSerialNumber(const std::u16string&) { return false; }
int Operation::ChangeUsePinByCertSerialNum(const std::u16string&, const std::u16string&, const std::u16string&, int*) {
  return kUnknown;
}
int Operation::FindCertForVerifyPin(const std::u16string&) { return kUnknown; }
int Operation::GetEmptyContainer() { return 0; }
int Operation::DelEmptyContainer(const std::u16string&, int*, int*) { return kUnknown; }
int Operation::FindCertForChangePin(const std::u16string&) { return kUnknown; }
int Operation::InitUserPin(const std::string&, const std::string&, int*) { return kUnknown; }
int Operation::InitKeyUserPin(const std::string&, const std::string&, const std::string&, int*) { return kUnknown; }
int Operation::VerifyUserPin(const std::string&, int*) { return kUnknown; }

// Reading clears the code: after an event stored 1, the first call gives 1 and the next gives 0
// until another event is written.
int Operation::GetPlugState() { return plugEvent_->exchange(0); }

// The entries belong to this call, so a callback must copy what it wants to keep. The list is
// tested instead of GetAllCert's return value, because a back-end may list entries without a
// certificate and still return 0.
int Operation::EnumEntries(CertEntryCallback callback) {
  KeyCertList entries;
  GetAllCert(&entries);
  if (entries.empty()) return kErrorIgnore;
  for (const auto& entry : entries)
    if (!callback(*entry, owner_)) return kEnumCallbackRefused;
  return kOk;
}

int Operation::DelKeyContainer(const std::string& container) {
  if (!owner_) return kUnknown;
  WriteDebugLog("DelKeyContainer Operation isload");
  std::string csp = owner_->GetKeyBaseInfo().regeditCsp;
  if (csp.empty()) {
    WriteDebugLog("DelKeyContainer Operation regeditCspName err");
    return kDelContainerErr;
  }
  return deridodazuv::DeleteProviderContainer(container, platform::MultiByteToWide(CP_ACP, csp)) ? kOk
                                                                                                 : kDelContainerErr;
}

namespace {

// The provider's containers that the token's listing shows and shows without any certificate.
std::vector<std::string> ListedEmptyContainers(const std::vector<std::string>& names, const KeyCertList& entries) {
  // With provider names A, B and C, and a listing that shows A without a certificate and B once
  // without and once with one, only A is returned. C is not on the token's listing and is left
  // alone.
  std::vector<std::string> empty;
  for (const auto& name : names) {
    bool listed = false, holdsCertificate = false;
    for (const auto& entry : entries) {
      if (entry->device.containerName != name) continue;
      // The scan goes on after a match, since a later entry of the same container may hold the
      // certificate.
      listed = true;
      if (entry->HasCertificate()) holdsCertificate = true;
    }
    if (listed && !holdsCertificate) empty.push_back(name);
  }
  return empty;
}

}  // namespace

// Deletes only what the token's own listing shows empty; an empty provider name touches no provider.
int Operation::DelNullContainers() {
  if (!owner_) return kUnknown;
  std::u16string csp = platform::MultiByteToWide(CP_ACP, owner_->GetKeyBaseInfo().regeditCsp);
  std::vector<std::string> names;
  if (csp.empty() || !deridodazuv::EnumProviderContainers(csp, &names)) {
    WriteDebugLog("del null container not find key csp");
    return kKeyNotFind;
  }
  if (names.empty()) return kContainerNotNull;
  WriteDebugLog("del null container find container count : %d", static_cast<int>(names.size()));
  KeyCertList entries;
  GetAllCert(&entries);
  std::vector<std::string> empty = ListedEmptyContainers(names, entries);
  // Frees the certificate objects before any container is deleted; the names in empty are copies
  // and stay valid.
  entries.clear();
  if (empty.empty()) return kContainerNotNull;
  WriteDebugLog("del null container need del count : %d", static_cast<int>(empty.size()));
  for (const auto& name : empty) {
    // The first failure ends the loop, and containers deleted before it stay deleted.
    if (!deridodazuv::DeleteProviderContainer(name, csp)) {
      WriteDebugLog("del null container has err, container name : %s", name.c_str());
      return kDelContainerErr;
    }
  }
  return kOk;
}

// The result ends in a backslash, so a caller appends the DLL name directly.
std::u16string Operation::GetDriverFolder() const {
  std::u16string folder = platform::MultiByteToWide(CP_ACP, deridodazuv::ModuleDirectory()) + u"\\drivelib\\";
  if (!extraPath_.empty()) folder += platform::MultiByteToWide(CP_ACP, extraPath_) + u"\\";
  return folder;
}

// The high half of each byte comes first: 0x3F becomes "3F" and 0x05 becomes "05".
std::string Operation::BytesToHex(const BYTE* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace certactivex
