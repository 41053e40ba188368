/*
 * Carries out the control's requests by key type: a name is looked up in the configuration, a
 * UsbKey with its back-end is made for it, one operation runs, and the key is freed. List methods
 * do this for the names of a comma-separated list in turn, and the listings gather their answers
 * in one JSON array. Single-key changes go through RunKeyOperation, which saves the error code
 * before the key is gone. OpenTarnOxbryDev differs in that its key outlives the call, in a
 * process-wide holder guarded by a mutex.
 */
#include "certactivex/keymgr/UsbKeyMgr.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "certactivex/config/ConfigHolder.h"
#include "certactivex/keymgr/CertJson.h"
#include "certactivex/keymgr/KeyTypeList.h"
#include "certactivex/operation/ControlError.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "platform/iphlpapi.h"

namespace certactivex {

using deridodazuv::WriteDebugLog;

namespace {

// The one set of devices OpenTarnOxbryDev keeps per process. Never destroyed: the devices stay open
// while the process exits, where threads may still use them.
struct KeptDevices {
  std::mutex lock;
  std::unique_ptr<UsbKey> key;
};

KeptDevices& Kept() {
  static KeptDevices* const kept = new KeptDevices;
  return *kept;
}

}  // namespace

std::unique_ptr<UsbKey> UsbKeyMgr::InitUsbKey(const std::string& keyTypeName) {
  KeyTypeInfo record = ConfigHolder::Instance().InitAndFind(keyTypeName);
  if (record.interfaceType == 0) return nullptr;
  WriteDebugLog("[InitUsbKey] 12333");
  return CreateUsbKey(record);
}

std::unique_ptr<UsbKey> UsbKeyMgr::CreateUsbKey(const KeyTypeInfo& record) {
  std::unique_ptr<UsbKey> key(new (std::nothrow) UsbKey(record, this));
  if (!key) {
    lastError_ = kKeyInitNewErr;
    return nullptr;
  }
  // A key whose back-end failed to start is still returned, but without the back-end; its methods
  // then answer kUnknown, false or 0, and a caller that needs devices has to ask HasOperation.
  if (key->InitOperation() != kOk) key->ReleaseOperation();
  return key;
}

bool UsbKeyMgr::FreeUsbKey(std::unique_ptr<UsbKey> key) {
  if (!key) return false;
  key.reset();
  return true;
}

std::string UsbKeyMgr::EnumKeyCertInfo(const std::string& keyTypes) {
  boost::json::array results;
  for (const auto& name : SplitKeyTypeList(keyTypes)) {
    std::unique_ptr<UsbKey> key = InitUsbKey(name);
    // A failing key type is left out; its level-2 line goes to the logger, which the control never
    // switches on, so nothing is written.
    if (key) key->EnumCertInfo(&results);
    FreeUsbKey(std::move(key));
  }
  return Serialize(results);
}

std::string UsbKeyMgr::EnumKeyCount(const std::string& keyTypes) {
  boost::json::array devices;
  for (const auto& name : SplitKeyTypeList(keyTypes)) {
    std::unique_ptr<UsbKey> key = InitUsbKey(name);
    if (key) {
      WriteDebugLog("[EnumKeyCount] GetKeyCount");
      key->GetKeyCountInfo(&devices);
    }
    FreeUsbKey(std::move(key));
  }
  return Serialize(devices);
}

std::string UsbKeyMgr::EnumKeyContainers(const std::string& keyTypes) {
  boost::json::array groups;
  for (const auto& name : SplitKeyTypeList(keyTypes)) {
    std::unique_ptr<UsbKey> key = InitUsbKey(name);
    // The code of the last key type found wins: 2032 from the first and 0 from the second leave 0.
    if (key) lastError_ = key->EnumContainers(&groups);
    FreeUsbKey(std::move(key));
  }
  return Serialize(groups);
}

std::string UsbKeyMgr::VerifyUserPin(const std::string& keyType, const std::string& pin) {
  int retries = 0;
  bool verified = false;
  std::unique_ptr<UsbKey> key = InitUsbKey(keyType);
  if (key) {
    lastError_ = key->VerifyUserPin(pin, &retries);
    verified = lastError_ == kOk;
  } else {
    lastError_ = kFindCertNotFind;
  }
  // Both values are texts. RetryCount is "0" unless the back-end fills it in, so it also reads "0"
  // when the key type is not found.
  boost::json::object answer;
  answer["RetryCount"] = std::to_string(retries);
  answer["VerifyValue"] = verified ? "1" : "0";
  FreeUsbKey(std::move(key));
  return Serialize(answer);
}

// The operation is a plain function pointer, so the lambdas given to it cannot capture and take
// their arguments from args by index; the order in the array must match. lastError_ changes only
// on failure, so after a success it may still hold an older code.
bool UsbKeyMgr::RunKeyOperation(const std::string& keyType, bool (*operation)(UsbKey*, const std::string*),
                                const std::string* args) {
  std::unique_ptr<UsbKey> key = InitUsbKey(keyType);
  if (!key) {
    lastError_ = kFindCertNotFind;
    return false;
  }
  bool done = operation(key.get(), args);
  int code = key->LastError();
  FreeUsbKey(std::move(key));
  if (!done) lastError_ = code;
  return done;
}

bool UsbKeyMgr::InitUserPin(const std::string& keyType, const std::string& adminPin, const std::string& newPin) {
  const std::string args[] = {adminPin, newPin};
  return RunKeyOperation(keyType, [](UsbKey* key, const std::string* a) { return key->InitUserPin(a[0], a[1]); }, args);
}

bool UsbKeyMgr::InitKeyUserPin(const std::string& keyType, const std::string& serialNumber, const std::string& adminPin,
                               const std::string& newPin) {
  const std::string args[] = {serialNumber, adminPin, newPin};
  return RunKeyOperation(
      keyType, [](UsbKey* key, const std::string* a) { return key->InitKeyUserPin(a[0], a[1], a[2]); }, args);
}

bool UsbKeyMgr::DelKeyContainer(const std::string& keyType, const std::string& container) {
  // The key type is passed along for the log line alone.
  const std::string args[] = {keyType, container};
  return RunKeyOperation(
      keyType,
      [](UsbKey* key, const std::string* a) {
        WriteDebugLog("DelKeyContainer keyName : %s, %s ", a[0].c_str(), a[1].c_str());
        return key->DelKeyContainer(a[1]);
      },
      args);
}

// Stops at the first key type that gives a definite result. With codes 2033, 0 and 2005 for three
// types, the first is passed over, the second returns 1, and the third is never tried.
int UsbKeyMgr::DelNullContainers(const std::string& keyTypes) {
  for (const auto& name : SplitKeyTypeList(keyTypes)) {
    std::unique_ptr<UsbKey> key = InitUsbKey(name);
    if (!key) continue;
    WriteDebugLog("del null containers : %s ", name.c_str());
    int code = key->DelNullContainers();
    FreeUsbKey(std::move(key));
    if (code == kContainerNotNull) {
      WriteDebugLog("del null containers, %s container not null", name.c_str());
    } else if (code == kUnknown || code == kKeyNotFind) {
      WriteDebugLog("del null containers, %s operation continue", name.c_str());
    } else if (code == kOk) {
      WriteDebugLog("del null containers : %s container del containers succsee", name.c_str());
      return 1;
    } else {
      WriteDebugLog("del null containers, %s container has error, %d", name.c_str(), code);
      return 0;
    }
  }
  return 2;
}

unsigned UsbKeyMgr::GetPlugState() {
  if (!currentKey_) return 0;
  int state = currentKey_->GetPlugState();
  return state != 0 ? static_cast<unsigned>(state) : 0;
}

std::string UsbKeyMgr::GetMac() {
  ULONG size = 0;
  // The first call has no buffer and only learns the size; the second fills it. If the list
  // outgrows the buffer in between, the second call fails and the answer is empty.
  ULONG status = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST, nullptr, nullptr, &size);
  if ((status != ERROR_SUCCESS && status != ERROR_BUFFER_OVERFLOW) || size == 0) return std::string();
  std::vector<BYTE> buffer(size, 0);
  auto* adapters = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
  if (GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST, nullptr, adapters, &size) != ERROR_SUCCESS)
    return std::string();
  // The list's links point into buffer, which must live as long as the walk.
  for (auto* adapter = adapters; adapter; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->PhysicalAddressLength != 6) continue;
    const BYTE* a = adapter->PhysicalAddress;
    // Twelve digits and the closing zero: the bytes 00 1A 2B 3C 4D 5E become "001a2b3c4d5e".
    char text[13];
    std::snprintf(text, sizeof text, "%.2x%.2x%.2x%.2x%.2x%.2x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
  }
  return std::string();
}

unsigned UsbKeyMgr::OpenTarnOxbryDev() {
  KeptDevices& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  // The old devices are let go before the new ones are opened, so a call that fails leaves none
  // kept.
  kept.key.reset();
  std::unique_ptr<UsbKey> key = InitUsbKey("TarnOxbry");
  if (!key || !key->HasOperation()) return 0;
  int count = key->OpenDev();
  // The key is kept even when OpenDev reports no devices.
  kept.key = std::move(key);
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

void UsbKeyMgr::ReleaseKeptDevices() {
  KeptDevices& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  kept.key.reset();
}

}  // namespace certactivex
