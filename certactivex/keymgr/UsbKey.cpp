/*
 * Runs one key type's requests against a back-end chosen by the interface type in its record.
 * InitOperation has to succeed first; without a back-end the methods answer with an error code,
 * false or 0. Certificate listings work by callback: the back-end hands over entries together with
 * this object, and the callbacks pass them on to AppendCertResult or AddContainerInfo. Many
 * methods leave their code in lastError_ for the caller to read afterwards.
 */
#include "certactivex/keymgr/UsbKey.h"

#include "certactivex/keymgr/CertJson.h"
#include "certactivex/operation/ControlError.h"
#include "certactivex/operation/OperationFactory.h"

namespace certactivex {

namespace {

// Declared ahead because EnumCertInfo passes it; the body stands at the end, in the same unnamed
// namespace.
bool CertInfoToJson(const KeyCertEntry& entry, UsbKey* owner);
bool ContainerInfoCallback(const KeyCertEntry& entry, UsbKey* owner) {
  if (owner) owner->AddContainerInfo(entry);
  return true;
}

}  // namespace

UsbKey::UsbKey(const KeyTypeInfo& keyInfo, UsbKeyMgr* owner) : owner_(owner), keyInfo_(keyInfo) {}

UsbKey::~UsbKey() {
  owner_ = nullptr;
  operation_.reset();
}

// A failed Initilize leaves the back-end in operation_, so the caller has to call ReleaseOperation
// before the object counts as having none. A second call returns kOperationExist and keeps the
// first back-end.
int UsbKey::InitOperation() {
  if (operation_) return kOperationExist;
  int type = keyInfo_.interfaceType;
  if (type <= 0 || !IsKnownInterfaceType(type)) return kCfgError;
  operation_ = MakeOperation(type);
  if (!operation_) return kUnknown;
  operation_->SetOwner(this);
  return operation_->Initilize(keyInfo_.keyTypeName, keyInfo_.DllForInterface(), std::string());
}

int UsbKey::ReleaseOperation() {
  if (!operation_) return kUnknown;
  operation_.reset();
  return kOk;
}

bool UsbKey::EnumCertInfo(boost::json::array* results) {
  if (!operation_) return false;
  devices_.clear();
  // The callback takes no array argument, so the target is lent through results_ for the length of
  // this call; entries appended before a failure stay in it.
  results_ = results;
  lastError_ = operation_->EnumAllCertCallback(CertInfoToJson);
  results_ = nullptr;
  return lastError_ == kOk || lastError_ == kErrorIgnore;
}

int UsbKey::EnumContainers(boost::json::array* groups) {
  if (!operation_) return kUnknown;
  groups_.clear();
  lastError_ = operation_->EnumAllCertCallback(ContainerInfoCallback);
  // Groups are written out only after a full success, and kErrorIgnore is returned as it is,
  // unlike in EnumCertInfo.
  if (lastError_ != kOk) return lastError_;
  if (groups_.empty()) return kNoContainerGroup;
  for (const auto& group : groups_) groups->push_back(GroupObject(*group));
  return kOk;
}

int UsbKey::GetKeyCountInfo(boost::json::array* devices) {
  if (!operation_) {
    lastError_ = kUnknown;
    return 0;
  }
  devices_ = operation_->GetKeyEquipmentInfo();
  for (const auto& device : devices_) devices->push_back(DeviceObject(device, keyInfo_.keyTypeName));
  return static_cast<int>(devices_.size());
}

bool UsbKey::InitUserPin(const std::string& adminPin, const std::string& newPin) {
  if (!operation_) {
    lastError_ = kUnknown;
    return false;
  }
  int retries = 0;
  lastError_ = operation_->InitUserPin(adminPin, newPin, &retries);
  return lastError_ == kOk;
}

bool UsbKey::InitKeyUserPin(const std::string& serialNumber, const std::string& adminPin, const std::string& newPin) {
  if (!operation_) {
    lastError_ = kUnknown;
    return false;
  }
  int retries = 0;
  lastError_ = operation_->InitKeyUserPin(serialNumber, adminPin, newPin, &retries);
  return lastError_ == kOk;
}

// Returns the code without storing it in lastError_.
int UsbKey::VerifyUserPin(const std::string& pin, int* retries) {
  if (!operation_) return kUnknown;
  return operation_->VerifyUserPin(pin, retries);
}

bool UsbKey::DelKeyContainer(const std::string& container) {
  if (!operation_) {
    lastError_ = kUnknown;
    return false;
  }
  lastError_ = operation_->DelKeyContainer(container);
  return lastError_ == kOk;
}

int UsbKey::DelNullContainers() {
  if (!operation_) return kUnknown;
  lastError_ = operation_->DelNullContainers();
  return lastError_;
}

int UsbKey::OpenDev() { return operation_ ? operation_->OpenDev() : 0; }

int UsbKey::GetPlugState() {
  if (!operation_) {
    lastError_ = kUnknown;
    return 0;
  }
  return operation_->GetPlugState();
}

// Entries (S1, A), (S1, B) and (S2, A) give two groups: S1 with containers A and B, S2 with A.
void UsbKey::AddContainerInfo(const KeyCertEntry& entry) {
  bool matched = false;
  for (const auto& group : groups_) {
    if (group->serialNumber != entry.device.serialNumber) continue;
    group->containers[entry.device.containerName].push_back(entry);
    matched = true;
  }
  if (matched) return;
  auto group = std::make_unique<ContainerGroup>();
  group->serialNumber = entry.device.serialNumber;
  group->cspName = keyInfo_.regeditCsp;
  group->keyTypeName = keyInfo_.keyTypeName;
  group->containers[entry.device.containerName].push_back(entry);
  groups_.push_back(std::move(group));
}

void UsbKey::AppendCertResult(const KeyCertEntry& entry) {
  if (results_) results_->push_back(CertListObject(entry, keyInfo_.keyTypeName));
}

namespace {

bool CertInfoToJson(const KeyCertEntry& entry, UsbKey* owner) {
  // Entries without a certificate are passed over here, while ContainerInfoCallback keeps them.
  if (!owner || !entry.HasCertificate()) return true;
  owner->AppendCertResult(entry);
  return true;
}

}  // namespace

}  // namespace certactivex
