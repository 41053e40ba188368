/*
 * Runs certificate, PIN and container operations on tokens reached through an SKF library.
 * Initilize loads the library, binds its functions and then sets loaded_, which the container
 * operations test before they start. Simple queries pass straight to the walker, while the
 * empty-container operations hand it callbacks for each container, application and device and keep
 * their running state in captured locals. The listener reports device changes from its own thread
 * through a shared flag that ListenKeyDevEventChange polls. Release needs the listener out of the
 * library before the library can be freed.
 */
#include "deridodazuv/backend/SM2Operation.h"

#include "certificate/object/Certificate.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/errors/ErrorCode.h"
#include "deridodazuv/logger/Log.h"
#include "deridodazuv/rootcert/RootCertStore.h"
#include "platform/codepage.h"
#include "platform/lasterror.h"

namespace deridodazuv {

namespace {

// The debug lines of the token library go to the daily debug file.
void DebugTo(const std::string& line) { WriteDebugLog("%s", line.c_str()); }

// The library's codes of this back-end beyond the shared table.
enum : int {
  // The kVerify codes answer FindCertForVerifyPin; the kSearch codes answer the PIN change and the
  // root check, so a caller can tell which search failed.
  kVerifyNotFound = 2016,
  kVerifyOutside = 2017,
  kSearchNotFound = 2018,
  kSearchOutside = 2019,
  kChangePinFailed = 2020,
};

// GM/T 0016 numbers the administrator PIN 0 and the user PIN 1.
constexpr ULONG kUserType = 1;
constexpr size_t kEventNameRoom = 500;

void StoreRetries(int* retries, ULONG count) {
  if (retries) *retries = static_cast<int>(count);
}

std::string Serial(const DEVINFO& info) { return SkfWalker::FieldText(info.SerialNumber, sizeof info.SerialNumber); }

// The texts of the container records: the plain operations' and DelEmptyContainerEx's.
struct RecordTexts {
  // These are printf formats: sizeFailed must take one long, while found and deleted take two
  // narrow strings, the device serial first and the container name second.
  const char* sizeFailed;
  const char* found;
  const char* deleted;
};
const RecordTexts kPlainRecords{" return value:%ld", "get dev serial num : %s, container name : %s",
                                "dev serial num : %s, container name : %s"};
const RecordTexts kExRecords{"DelEmptyContainerEx return value:%ld",
                             "DelEmptyContainerEx get dev serial num : %s, container name : %s",
                             "DelEmptyContainerEx dev serial num : %s, container name : %s"};

void RecordSizeFailed(const RecordTexts& texts, ULONG code) {
  Log::Instance().OutErrLogCode("1100", texts.sizeFailed, static_cast<long>(code));
}

// A deletion: "11000" when it succeeded, else the error record with the library's code.
bool RecordDeletion(const RecordTexts& texts, ULONG code, const std::string& serial, const std::string& name) {
  // A failed deletion is recorded with the sizeFailed text too, so it looks the same in the log as
  // a failed size query. The callers count only the true results.
  if (code != 0) {
    RecordSizeFailed(texts, code);
    return false;
  }
  Log::Instance().OutOperateLog("11000", texts.deleted, serial.c_str(), name.c_str());
  return true;
}

}  // namespace

// The walker is tied to library_.api and loaded_ here, before a library is loaded, and is not
// rebuilt by Initilize. library_ must stay declared before walker_, because members are built in
// declaration order.
SM2Operation::SM2Operation() : walker_(library_.api, loaded_, SkfWalker::DeviceQuery::kPresentOnly) {}

// The listener is stopped first, because Release keeps the library loaded while a listener thread
// is still inside it.
SM2Operation::~SM2Operation() {
  StopListenKey();
  Release();
}

HMODULE SM2Operation::LoadFromDriverFolder() {
  std::u16string folder = GetDriverFolder();
  // This library needs a companion loaded before it. If the companion fails to load, only a debug
  // line is written and the main load is still tried.
  if (libraryName_ == "ORNA_UKEY_GMAPI.dll") {
    std::u16string before = folder + u"ORNA_UKEY_LIB.dll";
    // Kept loaded for the process, so that the library below finds it.
    if (!LoadLibraryExW(before.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
      WriteDebugLog("SM2Operation::Initilize-----------------Load Path : %s-------------------",
                    SkfWalker::ToAnsi(before).c_str());
  }
  std::u16string path = folder + platform::MultiByteToWide(CP_ACP, libraryName_);
  std::string pathAnsi = SkfWalker::ToAnsi(path);
  WriteDebugLog("SM2Operation::Initilize-----------------Load Path : %s-------------------", pathAnsi.c_str());
  // With a full path, this flag makes Windows look for the library's own dependencies in the
  // library's folder instead of the host program's folder.
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library) return library;
  // Not in the driver folder: the library name by the system's search order.
  library = LoadLibraryA(libraryName_.c_str());
  if (!library) {
    // GetLastError is evaluated as an argument, before WriteDebugLog runs and can change the code.
    // The number belongs to the second attempt, by the system's search order, not to the driver
    // folder attempt.
    WriteDebugLog("SM2Operation::Initilize-----------------Load error : %d-------------------",
                  static_cast<int>(GetLastError()));
    return nullptr;
  }
  WriteDebugLog("SM2Operation::Initilize-----------------Load From System : %s-------------------", pathAnsi.c_str());
  return library;
}

int SM2Operation::Initilize(const std::string& keyTypeName, const std::string& libraryName,
                            const std::string& directory) {
  keyTypeName_ = keyTypeName;
  libraryName_ = libraryName;
  directory_ = directory;
  // A held library has to be released before another can be loaded.
  if (library_.handle) return ERR_UNKNOWN;
  // This key type is loaded by the name as given and does not use the driver folder.
  if (keyTypeName == "voridov1") {
    int code = library_.LoadExact(libraryName, DebugTo);
    if (code != 0) return code;
  } else {
    library_.handle = LoadFromDriverFolder();
    if (!library_.handle) return 2012;
  }
  // loaded_ must stay false until Bind succeeds, since it lets the operations call the bound
  // functions.
  if (library_.Bind(DebugTo) != 0) return ERR_UNKNOWN;
  loaded_ = true;
  return 0;
}

int SM2Operation::Release() {
  // Cleared before the library is freed, so operations that test it refuse from here on, even when
  // Free keeps the library. A later Release can then try again.
  loaded_ = false;
  if (!library_.Free(listener_)) return 0;  // none loaded, or a listener thread is still inside
  Log::Instance().OutInfo("SM2Operation::Release", "Resources is released KeyTypeName=%s, dllname=%s",
                          keyTypeName_.c_str(), libraryName_.c_str());
  WriteDebugLog("SM2Operation::Release--------------- Resources is released KeyTypeName=%s, dllname=%s",
                keyTypeName_.c_str(), libraryName_.c_str());
  return 0;
}

int SM2Operation::StartListenKey() {
  if (!loaded_) return 2012;
  if (listener_.Running()) return ERR_UNKNOWN;
  // Each start gets a fresh flag. The callback holds it by shared pointer and holds copies of both
  // names, so it never touches this object and stays valid if its thread outlasts the object.
  auto changed = std::make_shared<std::atomic<bool>>(false);
  std::string key = keyTypeName_, dll = libraryName_;
  auto started = listener_.Start(library_.api, kEventNameRoom, [changed, key, dll](ULONG, const std::string& device) {
    changed->store(true);
    Log::Instance().OutInfo("SM2Operation::ResponseDevEvent",
                            "dev event changed, keyname=%s, dllname=%s\xA3\xAC devname=%s", key.c_str(), dll.c_str(),
                            device.c_str());
  });
  // ERR_IGNORE sets kNoWaitEntry apart; the other start failures share ERR_UNKNOWN.
  if (started == SkfListener::StartResult::kNoWaitEntry) return ERR_IGNORE;
  if (started != SkfListener::StartResult::kStarted) return ERR_UNKNOWN;
  // Adopted only after a successful start, so a failed one leaves the previous flag in place.
  changed_ = changed;
  Log::Instance().OutInfo("SM2Operation::StartListenKey", "Thread is starting keyname=%s, dllname=%s",
                          keyTypeName_.c_str(), libraryName_.c_str());
  return 0;
}

int SM2Operation::StopListenKey() {
  SkfListener::Lines lines;
  lines.info = [](const char* module, const std::string& text) { Log::Instance().OutInfo(module, "%s", text.c_str()); };
  lines.debug = [](const std::string& text) { WriteDebugLog("%s", text.c_str()); };
  return listener_.StopWithLines(keyTypeName_, libraryName_, lines);
}

int SM2Operation::ListenKeyDevEventChange() {
  // exchange reads and clears in one atomic step, so an event arriving during the poll is kept for
  // the next one. Three events between two polls give a single ERR_DEV_STATE_UPDATE. The pointer
  // is null until the first successful start.
  if (changed_ && changed_->exchange(false)) return ERR_DEV_STATE_UPDATE;
  return 0;
}

int SM2Operation::GetDevCount() { return walker_.DevCount(); }

int SM2Operation::GetAllCertCount() {
  // The certificate data is read only to be counted and is dropped on return.
  std::vector<std::vector<BYTE>> blobs;
  return walker_.CollectCertData(blobs);
}

std::string SM2Operation::GetAllCertBase64(const std::string& separator) { return walker_.AllCertBase64(separator); }

std::u16string SM2Operation::GetAllCertGivenInfo(const std::u16string& separator) {
  return walker_.AllCertGivenInfo(separator);
}

bool SM2Operation::ExistCertSerialNumber(const std::u16string& serial) { return walker_.ExistCertSerialNumber(serial); }

int SM2Operation::ChangeUsePinByCertSerialNum(const std::u16string& serial, const std::u16string& oldPin,
                                              const std::u16string& newPin, int* retries) {
  return walker_.ChangeUserPin(serial, oldPin, newPin, retries, {kSearchNotFound, kSearchOutside, kChangePinFailed});
}

int SM2Operation::FindCertForVerifyPin(const std::u16string& serial, void*) {
  return walker_.FindSerial(serial, {kVerifyNotFound, kVerifyOutside, kVerifyOutside});
}

int SM2Operation::VerifyRootCert(const std::u16string& serial) {
  SkfWalker::Found found;
  if (!walker_.FindBySerial(serial, found)) return kSearchNotFound;
  // Stays 2019 when either index lies past its list: with one device found, only index 0 passes
  // the test below.
  int code = kSearchOutside;
  if (found.device < found.devices.size() && found.application < found.applications.size())
    code = RootCertStore::Instance().VerifyCert(*found.certificate) ? 0 : ERR_VERIFY_ROOT;
  // Runs whether or not the root check passed, so a successful search is closed again in both
  // cases.
  walker_.CloseFound(found);
  return code;
}

std::u16string SM2Operation::SignatureSubject(HCONTAINER container) {
  std::vector<BYTE> blob;
  if (!walker_.ReadCertificate(container, TRUE, blob)) return std::u16string();
  CCertificate certificate(blob.data(), static_cast<DWORD>(blob.size()), nullptr);
  LPCWSTR subject = certificate.IsLoaded() ? certificate.GetSubject(1) : nullptr;
  // The text is copied into a string before the certificate object goes out of scope. An
  // unreadable certificate and a missing subject both give an empty string.
  return subject ? std::u16string(subject) : std::u16string();
}

int SM2Operation::GetEmptyContainer() {
  if (!loaded_) return 0;
  int count = 0;
  try {
    SkfWalker::ContainerWalk walk;
    walk.container = [&](const SkfWalker::ContainerVisit& visit) {
      // A visit without a container handle has nothing to query; returning true lets the walk go
      // on.
      if (!visit.container) return true;
      SkfWalker::SizeQuery sign;
      // StrictEmpty also fills sign, which the other branch uses to tell a real query failure from
      // the ordinary answer that no certificate exists.
      if (walker_.StrictEmpty(visit.container, &sign)) {
        ++count;
        Log::Instance().OutOperateLog("11001", kPlainRecords.found, Serial(*visit.info).c_str(), visit.name->c_str());
      } else if (sign.code != 0 && !SkfWalker::IsNoCertificate(sign.code)) {
        RecordSizeFailed(kPlainRecords, sign.code);
      }
      return true;
    };
    walker_.ForEachContainer(walk);
  } catch (...) {
    // An exception discards the partial count, so the caller sees 0 rather than a number covering
    // some of the devices.
    return 0;
  }
  return count;
}

int SM2Operation::GetEmptyContainerEx(std::vector<std::u16string>& subjects) {
  // Cleared before the loaded_ test, so the caller never sees entries from an earlier call.
  subjects.clear();
  if (!loaded_) return 0;
  int count = 0;
  try {
    std::u16string subject;
    bool hasEmpty = false;
    SkfWalker::ContainerWalk walk;
    walk.container = [&](const SkfWalker::ContainerVisit& visit) {
      if (!visit.container) return true;
      SkfWalker::SizeQuery sign;
      if (walker_.StrictEmpty(visit.container, &sign)) {
        ++count;
        hasEmpty = true;
        Log::Instance().OutOperateLog("11001", kPlainRecords.found, Serial(*visit.info).c_str(), visit.name->c_str());
      } else if (sign.code == 0 && sign.size > 0) {
        // The first subject that reads as non-empty stands for the whole device; while it is still
        // empty, the next container with a signature certificate is tried.
        if (subject.empty()) subject = SignatureSubject(visit.container);
      } else if (sign.code == 0 || !SkfWalker::IsNoCertificate(sign.code)) {
        RecordSizeFailed(kPlainRecords, sign.code);
      }
      return true;
    };
    walk.deviceDone = [&](DEVHANDLE, const DEVINFO&) {
      // One entry per device with an empty container, not one per container: a device with two of
      // them adds 2 to the count and one subject. That subject is empty when no signature
      // certificate could be read.
      if (hasEmpty) subjects.push_back(subject);
      subject.clear();
      hasEmpty = false;
      return true;
    };
    walker_.ForEachContainer(walk);
  } catch (...) {
    subjects.clear();
    return 0;
  }
  return count;
}

int SM2Operation::DelEmptyContainer(const std::u16string& pin, int* deleted, int* retries) {
  if (!loaded_) return 2012;
  // ERR_IGNORE remains the answer when no application holds an empty container.
  int result = ERR_IGNORE;
  int count = 0;
  try {
    std::vector<std::string> names;
    SkfWalker::ContainerWalk walk;
    walk.container = [&](const SkfWalker::ContainerVisit& visit) {
      if (!visit.container) return true;
      SkfWalker::SizeQuery sign;
      // Names are only collected here and deleted once the application's containers have been
      // visited, so the list is not changed while it is being walked.
      if (walker_.StrictEmpty(visit.container, &sign)) names.push_back(*visit.name);
      else if (sign.code != 0 && !SkfWalker::IsNoCertificate(sign.code)) RecordSizeFailed(kPlainRecords, sign.code);
      return true;
    };
    walk.applicationDone = [&](const SkfWalker::ContainerVisit& visit) {
      if (names.empty()) return true;
      // 0 means that the PIN was accepted, not that the deletions worked; failed ones are logged
      // and are missing from deleted.
      result = 0;
      ULONG tries = 0;
      if (walker_.VerifyPin(visit.application, kUserType, pin, &tries) != 0) {
        result = ERR_DEL_VERIFY_PIN;
        StoreRetries(retries, tries);
      } else {
        for (const std::string& name : names)
          if (RecordDeletion(kPlainRecords, walker_.DeleteContainer(visit.application, name), Serial(*visit.info),
                             name))
            ++count;
      }
      // The names belong to this application and must not be deleted from the next one.
      names.clear();
      return true;
    };
    // The walk leaves the device only while result is 0 or ERR_IGNORE, so a PIN refused at the end
    // of one device is not tried on the next, where it could use up a retry.
    walk.deviceDone = [&](DEVHANDLE, const DEVINFO&) { return result == 0 || result == ERR_IGNORE; };
    walker_.ForEachContainer(walk);
  } catch (...) {
    count = 0;
  }
  if (deleted) *deleted = count;
  return result;
}

int SM2Operation::DelEmptyContainerEx(const std::u16string& subject, const std::u16string& pin, int* deleted,
                                      int* retries) {
  if (!loaded_) return 2012;
  // Remains the answer when no device carries a signature certificate with this subject.
  int result = ERR_NO_SUBJECT;
  bool finished = false;
  try {
    bool matched = false;
    std::vector<std::string> names;
    SkfWalker::ContainerWalk walk;
    walk.container = [&](const SkfWalker::ContainerVisit& visit) {
      if (!visit.container) return true;
      SkfWalker::SizeQuery sign;
      if (walker_.StrictEmpty(visit.container, &sign)) {
        names.push_back(*visit.name);
        Log::Instance().OutOperateLog("11001", kExRecords.found, Serial(*visit.info).c_str(), visit.name->c_str());
        return true;
      }
      if (sign.code == 0 && sign.size > 0) {
        // Once a subject has matched, the remaining certificates need not be read.
        if (!matched && SignatureSubject(visit.container) == subject) matched = true;
      } else if (sign.code == 0 || !SkfWalker::IsNoCertificate(sign.code)) {
        RecordSizeFailed(kExRecords, sign.code);
      }
      return true;
    };
    walk.applicationDone = [&](const SkfWalker::ContainerVisit& visit) {
      // matched lasts for the whole device, but names do not: if the subject is first found in the
      // second application, the names from the first are dropped and only the second's are
      // deleted.
      if (!matched) {
        names.clear();
        return true;
      }
      finished = true;
      std::string serial = Serial(*visit.info);
      if (names.empty()) {
        Log::Instance().OutOperateLog("11000", "DelEmptyContainerEx dev serial num : %s, no empty container",
                                      serial.c_str());
        result = 0;
        // Returning false ends the walk, so one call handles a single matching application.
        return false;
      }
      ULONG tries = 0;
      if (walker_.VerifyPin(visit.application, kUserType, pin, &tries) != 0) {
        StoreRetries(retries, tries);
        result = ERR_DEL_VERIFY_PIN;
        return false;
      }
      int count = 0;
      for (const std::string& name : names)
        if (RecordDeletion(kExRecords, walker_.DeleteContainer(visit.application, name), serial, name)) ++count;
      if (deleted) *deleted = count;
      // Set whatever the single deletions returned; deleted tells how many succeeded.
      result = 0;
      return false;
    };
    walk.deviceDone = [&](DEVHANDLE, const DEVINFO&) {
      // The next token must match the subject by its own certificates.
      matched = false;
      names.clear();
      return true;
    };
    walker_.ForEachContainer(walk);
  } catch (...) {
    if (deleted) *deleted = 0;
    return ERR_NO_SUBJECT;
  }
  // deleted is written on three paths: after the deletion loop, on an exception, and here when no
  // application matched.
  if (!finished && deleted) *deleted = 0;
  return result;
}

}  // namespace deridodazuv
