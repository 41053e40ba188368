/*
 * Drives tokens through an SKF library: Initilize loads and binds the DLL, and walker_ then goes
 * from devices to applications to containers. PIN and single-container operations open a Target,
 * work on its first application and close it again; the bulk operations hand callbacks to
 * ForEachContainer. Device events arrive on a listener thread and are kept in a shared Events
 * object until they are polled. loaded_ is true only between a successful Bind and Release, and
 * several methods test it before they touch the library.
 */
#include "certactivex/operation/SM2Operation.h"

#include "certactivex/operation/ControlError.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/logger/Log.h"
#include "platform/codepage.h"
#include "platform/lasterror.h"

namespace certactivex {

using deridodazuv::SkfListener;
using deridodazuv::SkfWalker;
using deridodazuv::WriteDebugLog;

namespace {

// The debug lines of the token library go to the daily debug file.
void DebugTo(const std::string& line) { WriteDebugLog("%s", line.c_str()); }

// The control's codes of this back-end beyond the shared table.
enum : int {
  // The same serial lookup serves two purposes: FindCertForVerifyPin reports its failures as 2017
  // or 2018, FindCertForChangePin as 2019 or 2020.
  kVerifyNotFound = 2017,
  kVerifyOutside = 2018,
  kChangeNotFound = 2019,
  kChangeOutside = 2020,
  kChangePinFailed = 2021,
  kDelVerifyPin = 2025,
  kAdminVerifyFailed = 2027,
  kUnblockFailed = 2028,
  kVerifyPinFailed = 2029,
};

constexpr ULONG kAdminType = 0;
constexpr ULONG kUserType = 1;

void StoreRetries(int* retries, ULONG count) {
  // The caller may pass null when the remaining tries do not matter.
  if (retries) *retries = static_cast<int>(count);
}

}  // namespace

SM2Operation::SM2Operation(int interfaceType)
    : Operation(interfaceType), walker_(library_.api, loaded_, SkfWalker::DeviceQuery::kAllThenPresent) {
  walker_.SetDebugLine([](const std::string& line) { WriteDebugLog("%s", line.c_str()); });
}

SM2Operation::~SM2Operation() {
  // The listener is stopped first because Release keeps the library loaded while a listener thread
  // is still inside it.
  StopListenKey();
  Release();
}

// Refuses to run again while a library is loaded. One key type loads through LoadExact; the others
// try dllName first and then extraPath, which here is itself handed to LoadLibraryA instead of
// serving as a folder. modulePath_ is filled only when dllName loaded.
int SM2Operation::Initilize(const std::string& keyTypeName, const std::string& dllName, const std::string& extraPath) {
  keyTypeName_ = keyTypeName;
  dllName_ = dllName;
  extraPath_ = extraPath;
  if (library_.handle) return kUnknown;
  if (keyTypeName == "voridov1") {
    int code = library_.LoadExact(dllName, DebugTo);
    if (code != 0) return code;
  } else {
    WriteDebugLog("SM2Operation::Initilize-----------------Load dll name : %s-------------------", dllName.c_str());
    library_.handle = LoadLibraryA(dllName.c_str());
    if (library_.handle) {
      WCHAR path[260] = {0};
      GetModuleFileNameW(library_.handle, path, 260);
      modulePath_ = SkfWalker::ToAnsi(path);
      WriteDebugLog("SM2Operation::Initilize-----------------Load dll:get modul name %s-------------------",
                    modulePath_.c_str());
    } else {
      if (!extraPath.empty()) library_.handle = LoadLibraryA(extraPath.c_str());
      if (!library_.handle) {
        WriteDebugLog("SM2Operation::Initilize-----------------Load error : %d-------------------",
                      static_cast<int>(GetLastError()));
        return kDllLoadError;
      }
      WriteDebugLog("SM2Operation::Initilize-----------------Load From System : %s-------------------",
                    extraPath.c_str());
    }
  }
  // loaded_ is set only after the library's functions are bound, so a failed Bind leaves the
  // methods that test it switched off.
  if (library_.Bind(DebugTo) != 0) return kUnknown;
  loaded_ = true;
  return kOk;
}

int SM2Operation::Release() {
  // Cleared before the library is freed, so methods that test loaded_ stop using it even when Free
  // has to leave it in place.
  loaded_ = false;
  if (!library_.Free(listener_)) return kOk;  // none loaded, or a listener thread is still inside
  deridodazuv::Log::Instance().OutInfo("SM2Operation::Release", "Resources is released KeyTypeName=%s, dllname=%s",
                                       keyTypeName_.c_str(), dllName_.c_str());
  WriteDebugLog("SM2Operation::Release--------------- Resources is released KeyTypeName=%s, dllname=%s",
                keyTypeName_.c_str(), dllName_.c_str());
  return kOk;
}

int SM2Operation::StartListenKey() {
  if (!loaded_) return kDllLoadError;
  if (listener_.Running()) return kUnknown;
  // Each start gets its own Events, shared with the callback. The thread never needs this object,
  // and a late thread of an earlier start cannot write into the new state.
  auto events = std::make_shared<Events>();
  auto started = listener_.Start(library_.api, 1024, [events](ULONG event, const std::string&) {
    events->changed.store(true);
    events->last.store(static_cast<int>(event));
  });
  if (started == SkfListener::StartResult::kNoWaitEntry) return kErrorIgnore;
  if (started != SkfListener::StartResult::kStarted) return kUnknown;
  // Replaced only after a successful start; a failed one leaves the earlier Events readable.
  events_ = events;
  deridodazuv::Log::Instance().OutInfo("SM2Operation::StartListenKey", "Thread is starting keyname=%s, dllname=%s",
                                       keyTypeName_.c_str(), dllName_.c_str());
  WriteDebugLog("SM2Operation::StartListenKey Thread is starting keyname=%s, dllname=%s", keyTypeName_.c_str(),
                dllName_.c_str());
  return kOk;
}

int SM2Operation::StopListenKey() {
  SkfListener::Lines lines;
  lines.info = [](const char* module, const std::string& text) { deridodazuv::Log::Instance().OutInfo(module, "%s", text.c_str()); };
  lines.debug = [](const std::string& text) { WriteDebugLog("%s", text.c_str()); };
  return listener_.StopWithLines(keyTypeName_, dllName_, lines);
}

// Takes the changed mark and clears it, so several events between two polls are reported once. It
// leaves the event code for GetPlugState.
int SM2Operation::ListenKeyDevEventChange() {
  if (events_ && events_->changed.exchange(false)) return kDevStateUpdate;
  return kOk;
}

// Reads this back-end's own event store, not the base class's plugEvent_. Only the latest code is
// kept: events 1 and then 2 between two polls give 2, and the next call gives 0.
int SM2Operation::GetPlugState() {
  if (!events_) return 0;
  return events_->last.exchange(0);
}

int SM2Operation::OpenDev() {
  std::vector<DEVHANDLE> devices;
  walker_.GetDevHandleList(devices);
  WriteDebugLog("Open TarnOxbry dev length: %d", static_cast<int>(devices.size()));
  for (DEVHANDLE device : devices) WriteDebugLog("Open TarnOxbry dev is : %p", device);
  // The devices stay connected: the control keeps this set until the process ends.
  return static_cast<int>(devices.size());
}

int SM2Operation::GetDevCount() { return walker_.DevCount(); }

std::vector<KeyDeviceInfo> SM2Operation::GetKeyEquipmentInfo() {
  std::vector<KeyDeviceInfo> result;
  std::vector<DEVHANDLE> devices;
  walker_.GetDevHandleList(devices);
  for (DEVHANDLE device : devices) {
    DEVINFO info = walker_.DevInfo(device);
    KeyDeviceInfo entry;
    entry.serialNumber = SkfWalker::FieldText(info.SerialNumber, sizeof info.SerialNumber);
    entry.label = SkfWalker::FieldText(info.Label, sizeof info.Label);
    WriteDebugLog("SM2Operation::GetKeyEquipmentInfo get dev label : %s", entry.label.c_str());
    result.push_back(entry);
  }
  // Gives back the handles that GetDevHandleList opened; the texts were already copied into
  // result.
  walker_.CloseDevHandleList(devices);
  return result;
}

// Replaces the content of entries and adds two per container, one for each value of sign, even
// when no certificate can be read. The return value counts certificates, not entries: one
// container with a single certificate gives two entries and returns 1.
int SM2Operation::GetAllCert(KeyCertList* entries) {
  if (!entries) return 0;
  entries->clear();
  if (!loaded_) return 0;
  int count = 0;
  try {
    std::vector<DEVHANDLE> devices;
    walker_.GetDevHandleList(devices);
    for (DEVHANDLE device : devices) {
      DEVINFO info = walker_.DevInfo(device);
      std::vector<HAPPLICATION> applications;
      walker_.GetApplicationList(device, applications);
      for (HAPPLICATION application : applications) {
        std::vector<HCONTAINER> containers;
        std::vector<std::string> names;
        walker_.GetContainerList(application, containers, &names);
        for (size_t c = 0; c < containers.size(); ++c) {
          // names[c] belongs to containers[c], so the two lists must keep the same order and
          // length.
          KeyDeviceInfo base{SkfWalker::FieldText(info.SerialNumber, sizeof info.SerialNumber),
                             SkfWalker::FieldText(info.Label, sizeof info.Label), names[c]};
          for (BOOL sign : {FALSE, TRUE}) {
            std::unique_ptr<KeyCertEntry> entry(new KeyCertEntry);
            entry->device = base;
            std::vector<BYTE> blob;
            // When the read fails, the entry keeps its null certificate, which is how a caller
            // recognises an empty place.
            if (walker_.ReadCertificate(containers[c], sign, blob)) {
              entry->certificate.reset(new CCertificate(blob.data(), static_cast<DWORD>(blob.size()), nullptr));
              ++count;
            }
            entries->push_back(std::move(entry));
          }
        }
        // Handles are closed from the inside out: containers, then their applications, then the
        // devices.
        walker_.CloseContainerList(containers);
      }
      walker_.CloseApplicationList(applications);
    }
    walker_.CloseDevHandleList(devices);
  } catch (...) {
    WriteDebugLog("EnumCertAndKey catch size:%d", static_cast<int>(entries->size()));
    // A partly filled list is not handed out; an exception gives an empty list and 0.
    entries->clear();
    return 0;
  }
  return count;
}

int SM2Operation::EnumAllCertCallback(CertEntryCallback callback) {
  KeyCertList entries;
  GetAllCert(&entries);
  // Containers without certificates still produce entries, so the callback can receive an entry
  // whose certificate is null.
  if (entries.empty()) return kErrorIgnore;
  for (const auto& entry : entries)
    if (!callback || !callback(*entry, owner_)) return kEnumCallbackRefused;
  return kOk;
}

// Passes only certificates that were collected, unlike EnumAllCertCallback. They belong to the
// local vector, so the pointers end with this call.
int SM2Operation::EnumCertCallback(bool (*callback)(CCertificate* certificate, UsbKey* owner)) {
  std::vector<std::unique_ptr<CCertificate>> certificates;
  if (walker_.CollectCertificates(certificates) == 0) return kErrorIgnore;
  for (auto& certificate : certificates)
    if (!callback || !callback(certificate.get(), owner_)) return kEnumCallbackRefused;
  return kOk;
}

int SM2Operation::GetAllCertCount() {
  std::vector<std::vector<BYTE>> blobs;
  return walker_.CollectCertData(blobs);
}

std::string SM2Operation::GetAllCertBase64(const std::string& separator) { return walker_.AllCertBase64(separator); }

std::u16string SM2Operation::GetAllCertGivenInfo(const std::u16string& separator) {
  return walker_.AllCertGivenInfo(separator);
}

bool SM2Operation::ExistCertSerialNumber(const std::u16string& serialNumber) {
  return walker_.ExistCertSerialNumber(serialNumber);
}

int SM2Operation::ChangeUsePinByCertSerialNum(const std::u16string& serialNumber, const std::u16string& oldPin,
                                              const std::u16string& newPin, int* retries) {
  return walker_.ChangeUserPin(serialNumber, oldPin, newPin, retries, {kChangeNotFound, kChangeOutside, kChangePinFailed});
}

int SM2Operation::FindCertForVerifyPin(const std::u16string& serialNumber) {
  // The third code repeats the second here, while ChangeUsePinByCertSerialNum passes a separate
  // third code, 2021.
  return walker_.FindSerial(serialNumber, {kVerifyNotFound, kVerifyOutside, kVerifyOutside});
}

int SM2Operation::FindCertForChangePin(const std::u16string& serialNumber) {
  return walker_.FindSerial(serialNumber, {kChangeNotFound, kChangeOutside, kChangeOutside});
}

// A null serial takes the first device, otherwise the first one whose serial is equal. After kOk
// the application list is not empty, so front() is valid, and the caller must call CloseTarget.
// After an error nothing is left to close.
int SM2Operation::OpenTarget(Target& target, const std::string* serial) {
  if (!loaded_) return kDllLoadError;
  walker_.GetDevHandleList(target.devices);
  DEVHANDLE chosen = nullptr;
  for (DEVHANDLE device : target.devices) {
    if (serial) {
      DEVINFO info = walker_.DevInfo(device);
      if (SkfWalker::FieldText(info.SerialNumber, sizeof info.SerialNumber) != *serial) continue;
    }
    chosen = device;
    break;
  }
  // With no device chosen the application list stays empty, so an absent token and a token without
  // applications both give kKeyNotFind. Another device is not tried.
  if (chosen) walker_.GetApplicationList(chosen, target.applications);
  if (target.applications.empty()) {
    CloseTarget(target);
    return kKeyNotFind;
  }
  return kOk;
}

void SM2Operation::CloseTarget(Target& target) {
  // The applications go first because they were opened on the devices. All listed devices are
  // closed, not only the chosen one.
  walker_.CloseApplicationList(target.applications);
  walker_.CloseDevHandleList(target.devices);
}

// Checks the admin PIN by itself first, so that a wrong one gives 2027 and a failed unblock gives
// 2028. retries is written only on those two failures.
int SM2Operation::ResetUserPin(const std::string* serial, const std::string& adminPin, const std::string& newPin,
                               int* retries) {
  Target target;
  int code = OpenTarget(target, serial);
  if (code != kOk) return code;
  HAPPLICATION application = target.applications.front();
  ULONG count = 0;
  if (walker_.VerifyPin(application, kAdminType, adminPin, &count) != 0) {
    StoreRetries(retries, count);
    code = kAdminVerifyFailed;
  } else {
    // UnblockPIN takes writable character pointers, so it gets copies and the caller's strings
    // stay untouched.
    std::string admin = adminPin, user = newPin;
    // Reset so that a library without UnblockPIN reports 0 tries, not a count left by the admin
    // check.
    count = 0;
    if (!library_.api.UnblockPIN || library_.api.UnblockPIN(application, &admin[0], &user[0], &count) != 0) {
      StoreRetries(retries, count);
      code = kUnblockFailed;
    }
  }
  CloseTarget(target);
  return code;
}

int SM2Operation::InitUserPin(const std::string& adminPin, const std::string& newPin, int* retries) {
  return ResetUserPin(nullptr, adminPin, newPin, retries);
}

int SM2Operation::InitKeyUserPin(const std::string& serialNumber, const std::string& adminPin,
                                 const std::string& newPin, int* retries) {
  return ResetUserPin(&serialNumber, adminPin, newPin, retries);
}

// Tries the PIN on the first application of the first device; retries keeps its old value when the
// PIN is accepted.
int SM2Operation::VerifyUserPin(const std::string& pin, int* retries) {
  Target target;
  int code = OpenTarget(target, nullptr);
  if (code != kOk) return code;
  ULONG count = 0;
  if (walker_.VerifyPin(target.applications.front(), kUserType, pin, &count) != 0) {
    StoreRetries(retries, count);
    code = kVerifyPinFailed;
  }
  CloseTarget(target);
  return code;
}

// Deletes through the token library instead of the CSP that the base class uses, so neither an
// owner nor a provider name is needed. Only the first application of the first device is searched.
int SM2Operation::DelKeyContainer(const std::string& container) {
  WriteDebugLog("DelKeyContainer SM2Operation isload");
  Target target;
  int code = OpenTarget(target, nullptr);
  if (code != kOk) return code;
  WriteDebugLog("DelKeyContainer SM2Operation exist dev");
  ULONG sar = walker_.DeleteContainer(target.applications.front(), container);
  if (sar != 0) {
    WriteDebugLog("DelKeyContainer SM2Operation del err : %d", static_cast<int>(sar));
    code = kDelContainerErr;
  }
  CloseTarget(target);
  return code;
}

int SM2Operation::GetEmptyContainer() {
  if (!loaded_) return 0;
  int count = 0;
  try {
    SkfWalker::ContainerWalk walk;
    walk.container = [&](const SkfWalker::ContainerVisit& visit) {
      if (visit.container && walker_.StrictEmpty(visit.container)) ++count;
      return true;
    };
    walker_.ForEachContainer(walk);
  } catch (...) {
    // A count broken off by an exception is dropped, not returned in part.
    return 0;
  }
  return count;
}

// Collects the names of empty containers while an application is walked and deletes them when it
// is done, so the PIN is verified once per application and not once per container. Without an
// empty container the PIN is never tried and the result is kErrorIgnore.
int SM2Operation::DelEmptyContainer(const std::u16string& pin, int* deleted, int* retries) {
  if (!loaded_) return kDllLoadError;
  int result = kErrorIgnore;
  int count = 0;
  try {
    std::vector<std::string> names;
    SkfWalker::ContainerWalk walk;
    walk.container = [&](const SkfWalker::ContainerVisit& visit) {
      if (visit.container && walker_.StrictEmpty(visit.container)) names.push_back(*visit.name);
      return true;
    };
    walk.applicationDone = [&](const SkfWalker::ContainerVisit& visit) {
      if (names.empty()) return true;
      result = kOk;
      ULONG tries = 0;
      if (walker_.VerifyPin(visit.application, kUserType, pin, &tries) != 0) {
        result = kDelVerifyPin;
        StoreRetries(retries, tries);
      } else {
        for (const std::string& name : names)
          if (walker_.DeleteContainer(visit.application, name) == 0) ++count;
      }
      // Names are valid only within their application, so the next one must start with an empty
      // list.
      names.clear();
      return true;
    };
    // Answers true while no PIN has been refused, and false once the result is kDelVerifyPin, so
    // that the same PIN does not use up tries on further devices.
    walk.deviceDone = [&](DEVHANDLE, const DEVINFO&) { return result == kOk || result == kErrorIgnore; };
    walker_.ForEachContainer(walk);
  } catch (...) {
    count = 0;
  }
  if (deleted) *deleted = count;
  return result;
}

// Differs from DelEmptyContainer in that it tests with SizeEmpty and asks for no PIN. The three
// flags gather what happened across all applications, and the result is chosen from them after the
// walk.
int SM2Operation::DelNullContainers() {
  if (!loaded_) return kUnknown;
  bool listed = false, failed = false, removed = false;
  try {
    std::vector<std::string> names;
    SkfWalker::ContainerWalk walk;
    walk.container = [&](const SkfWalker::ContainerVisit& visit) {
      if (visit.container && walker_.SizeEmpty(visit.container)) names.push_back(*visit.name);
      return true;
    };
    walk.applicationDone = [&](const SkfWalker::ContainerVisit& visit) {
      listed = true;
      for (const std::string& name : names) {
        ULONG sar = walker_.DeleteContainer(visit.application, name);
        if (sar != 0) {
          WriteDebugLog("DelKeyContainer SM2Operation del err : %d", static_cast<int>(sar));
          failed = true;
          // Gives up on the remaining names of this application only; the callback still returns
          // true.
          break;
        }
        removed = true;
      }
      names.clear();
      return true;
    };
    walker_.ForEachContainer(walk);
  } catch (...) {
  }
  // A failure anywhere wins over later applications; then any deletion; then what was listed.
  if (failed) return kDelContainerErr;
  if (removed) return kOk;
  return listed ? kContainerNotNull : kKeyNotFind;
}

}  // namespace certactivex
