/*
 * Drives a token maker's library for one key type. Initilize loads it into library_ and registers
 * for device events; walker_, built on the same entry points, then lists readers, certificates and
 * empty containers. The empty-container methods pass callbacks to one shared walk and do nothing
 * but return 0 or kLoadError until loaded_ is set. Device events reach the caller by polling: the
 * callback sets changed_, and ListenKeyDevEventChange reads and clears it.
 */
#include "deridodazuv/backend/HTOperation.h"

#include "deridodazuv/base/TokenCertTexts.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/errors/ErrorCode.h"
#include "deridodazuv/logger/Log.h"
#include "deridodazuv/rootcert/RootCertStore.h"
#include "platform/codepage.h"

namespace deridodazuv {

namespace {

// Returned by both delete methods when no library is loaded.
constexpr int kLoadError = 2012;
constexpr int kNoCertificate = 2020;
constexpr int kChangeRefused = 2021;

}  // namespace

HTOperation::~HTOperation() { HTOperation::Release(); }

int HTOperation::Initilize(const std::string& keyTypeName, const std::string& libraryName,
                           const std::string& directory) {
  keyTypeName_ = keyTypeName;
  libraryName_ = libraryName;
  directory_ = directory;
  // One object holds one library: a call while a library is held loads nothing.
  if (library_.handle) return ERR_UNKNOWN;
  // directory_ has to be set by now, as GetDriverFolder works from it. An error from Load is
  // handed on unchanged and leaves loaded_ unset.
  int result = library_.Load(true, keyTypeName_, libraryName_, GetDriverFolder(), nullptr);
  if (result != 0) return result;
  SetDevChgEvent();
  loaded_ = true;
  return 0;
}

void HTOperation::SetDevChgEvent() {
  // The callback captures this, so the object must stay alive as long as events can arrive.
  void* id = library_.JoinEvents([this](int) { ResponseDevEvent(); });
  if (!walker_.RegisterEvents(id)) return;
  Log::Instance().OutInfo("HTOperation::SetDevChgEvent",
                          " InsertProc and RemoveProc is starting KeyTypeName=%s, dllname=%s", keyTypeName_.c_str(),
                          libraryName_.c_str());
}

void HTOperation::ResponseDevEvent() {
  // Atomic, so the event may come on another thread than the one that polls.
  changed_.store(true);
  Log::Instance().OutInfo("HTOperation::ResponseDevEvent", "dev event changed, keyname=%s, dllname=%s",
                          keyTypeName_.c_str(), libraryName_.c_str());
}

int HTOperation::Release() {
  loaded_ = false;
  // When Free returns false nothing is logged, and the result is 0 either way.
  if (!library_.Free()) return 0;
  Log::Instance().OutInfo("HTOperation::Release", "Resources is released KeyTypeName=%s, dllname=%s",
                          keyTypeName_.c_str(), libraryName_.c_str());
  WriteDebugLog("HTOperation::Release--------------- Resources is released KeyTypeName=%s, dllname=%s",
                keyTypeName_.c_str(), libraryName_.c_str());
  return 0;
}

// There is nothing separate to start or stop, since events are registered once in Initilize.
int HTOperation::StartListenKey() { return ERR_IGNORE; }
int HTOperation::StopListenKey() { return ERR_IGNORE; }

// Reads and clears in one step, so an event arriving in between is not lost. Several events before
// a poll count as one: the first poll returns ERR_DEV_STATE_UPDATE, the next 0.
int HTOperation::ListenKeyDevEventChange() { return changed_.exchange(false) ? ERR_DEV_STATE_UPDATE : 0; }

int HTOperation::GetDevCount() { return static_cast<int>(walker_.GetReaderList().size()); }

int HTOperation::GetAllCertCount() { return static_cast<int>(walker_.CollectCertificates().size()); }

std::string HTOperation::GetAllCertBase64(const std::string& separator) { return walker_.AllCertBase64(separator); }

std::u16string HTOperation::GetAllCertGivenInfo(const std::u16string& separator) {
  return walker_.AllCertGivenInfo(separator);
}

bool HTOperation::ExistCertSerialNumber(const std::u16string& serial) { return walker_.ExistCertSerialNumber(serial); }

int HTOperation::ChangeUsePinByCertSerialNum(const std::u16string& serial, const std::u16string& oldPin,
                                             const std::u16string& newPin, int* retries) {
  switch (walker_.ChangeUserPin(serial, oldPin, newPin, retries)) {
    case HsWalker::PinChange::kChanged: return 0;
    case HsWalker::PinChange::kRefused: return kChangeRefused;
    // Outcomes other than changed and refused are all reported as a missing certificate.
    default: return kNoCertificate;
  }
}

int HTOperation::VerifyRootCert(const std::u16string& serial) {
  // A certificate with the right serial that fails the root check does not end the search. No
  // match and no valid match give the same error.
  for (CCertificate& certificate : walker_.CollectCertificates())
    if (CertSerialText(certificate) == serial && RootCertStore::Instance().VerifyCert(certificate)) return 0;
  return ERR_VERIFY_ROOT;
}

std::u16string HTOperation::KeyPairSubject(HS_HANDLE device, const std::string& container) const {
  HsWalker::Bytes der;
  // An empty result can mean that the read failed, that the certificate did not parse or that it
  // has no subject.
  if (!walker_.ReadCert(device, container, 2, der)) return std::u16string();
  CCertificate certificate = DecodeTokenCert(der);
  LPCWSTR subject = certificate.IsLoaded() ? certificate.GetSubject(1) : nullptr;
  return subject ? std::u16string(subject) : std::u16string();
}

int HTOperation::DeleteWithPin(HS_HANDLE device, const std::string& pin, const std::vector<std::string>& names,
                               const char* record, int* retries) const {
  const HsEntryPoints& api = library_.api;
  uint32_t tries = 0;
  // The PIN is checked once per device, before any deletion. A library without the verify function
  // counts as a refusal, with 0 retries reported; on success retries is left untouched.
  if (!api.HSVerifyUserPin || api.HSVerifyUserPin(device, pin.c_str(), &tries) != 0) {
    if (retries) *retries = static_cast<int>(tries);
    return -1;
  }
  int count = 0;
  for (const std::string& name : names) {
    // Only successful deletions count, but the record is written for each name: three names with
    // one failure give 2 and three records.
    if (api.HSDelContainer && api.HSDelContainer(device, name.c_str()) == 0) ++count;
    Log::Instance().OutOperateLog("11000", "%s container name : %s", record, name.c_str());
  }
  return count;
}

int HTOperation::GetEmptyContainer() {
  if (!loaded_) return 0;
  int count = 0;
  HsWalker::EmptyWalk walk;
  walk.tokenDone = [&](HS_HANDLE, const std::vector<std::string>& empty) {
    count += static_cast<int>(empty.size());
    return true;
  };
  walker_.WalkEmptyContainers(walk);
  return count;
}

// Appends to subjects without clearing it, one entry per token that has empty containers, while
// the result counts the containers: a token with two adds 2 to the count and one subject.
int HTOperation::GetEmptyContainerEx(std::vector<std::u16string>& subjects) {
  if (!loaded_) return 0;
  int count = 0;
  std::u16string subject;
  HsWalker::EmptyWalk walk;
  walk.keyPair = [&](HS_HANDLE device, const std::string& name) {
    // Keeps the first subject that can be read on the token and spares further certificate reads.
    if (subject.empty()) subject = KeyPairSubject(device, name);
  };
  walk.tokenDone = [&](HS_HANDLE, const std::vector<std::string>& empty) {
    count += static_cast<int>(empty.size());
    if (!empty.empty()) subjects.push_back(subject);
    // Reset so that the next token does not inherit this one's subject.
    subject.clear();
    return true;
  };
  walker_.WalkEmptyContainers(walk);
  return count;
}

int HTOperation::DelEmptyContainer(const std::u16string& pin, int* deleted, int* retries) {
  if (!loaded_) return kLoadError;
  std::string ansiPin = platform::WideToMultiByte(CP_ACP, pin);
  int result = 0, count = 0;
  HsWalker::EmptyWalk walk;
  // A token that refuses the PIN keeps its containers and the result tells it; the others are cleaned.
  walk.tokenDone = [&](HS_HANDLE device, const std::vector<std::string>& empty) {
    // A token with nothing to delete is not asked for the PIN, so a wrong one costs it no attempt.
    if (empty.empty()) return true;
    // If several tokens refuse, retries holds the count of the last one.
    int done = DeleteWithPin(device, ansiPin, empty, "HTOperation::DelEmptyContainer", retries);
    if (done < 0)
      result = ERR_DEL_VERIFY_PIN;
    else
      count += done;
    return true;
  };
  walker_.WalkEmptyContainers(walk);
  // The total is reported even after a refusal: if a token with two empty containers refuses and
  // another loses three, deleted is 3 and the result is ERR_DEL_VERIFY_PIN.
  if (deleted) *deleted = count;
  return result;
}

int HTOperation::DelEmptyContainerEx(const std::u16string& subject, const std::u16string& pin, int* deleted,
                                     int* retries) {
  if (!loaded_) return kLoadError;
  std::string ansiPin = platform::WideToMultiByte(CP_ACP, pin);
  // Stays ERR_NO_SUBJECT when the walk ends without a matching token.
  int result = ERR_NO_SUBJECT, count = 0;
  bool matched = false;
  HsWalker::EmptyWalk walk;
  walk.keyPair = [&](HS_HANDLE device, const std::string& name) {
    // Once matched, no further certificate is read.
    if (!matched && KeyPairSubject(device, name) == subject) matched = true;
  };
  walk.tokenDone = [&](HS_HANDLE device, const std::vector<std::string>& empty) {
    if (!matched) return true;
    // The PIN is checked even when the matching token has no empty containers; the result is then
    // 0 with none deleted.
    int done = DeleteWithPin(device, ansiPin, empty, "HTOperation::DelEmptyContainerEx", retries);
    result = done < 0 ? ERR_DEL_VERIFY_PIN : 0;
    count = done < 0 ? 0 : done;
    // Ends the walk, so at most one token is changed.
    return false;
  };
  walker_.WalkEmptyContainers(walk);
  // After a refused PIN deleted keeps the caller's value, unlike in DelEmptyContainer. Without a
  // match it becomes 0.
  if (deleted && result != ERR_DEL_VERIFY_PIN) *deleted = count;
  return result;
}

}  // namespace deridodazuv
