/*
 * Owns the configured keys in a map under their key_driver_id and puts each question to them in
 * turn, skipping null entries. InitUsbKey or AddUsbKey fills the map; the ReleaseUsbKey overloads
 * delete keys through DeleteKey, after which pointers handed out earlier are dangling. Deletions
 * of empty containers stop at the first real error and keep it in lastError_, while the counting
 * methods add up what every key answers.
 */
#include "deridodazuv/keymanager/UsbKeyMgr.h"

#include "certificate/object/Certificate.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/keymanager/UsbKey.h"
#include "deridodazuv/logger/Log.h"
#include "deridodazuv/rootcert/RootCertStore.h"
#include "platform/codepage.h"

using deridodazuv::ErrorCode;
using deridodazuv::Log;

UsbKeyMgr::UsbKeyMgr() = default;

UsbKey* UsbKeyMgr::InitUsbKey(KeyBaseInfo& row) {
  // The id is tested before anything is built, so a repeated id leaves the existing key and its
  // back-end untouched.
  if (keys_.count(row.key_driver_id)) {
    lastError_ = deridodazuv::ERR_KEY_REPEAT;
    return nullptr;
  }
  UsbKey* key = new UsbKey(row, this);
  if (key->InitOperation() != deridodazuv::ERR_SQLITE_OK) {
    delete key;  // and the back-end it may have made
    // The key's own error code is dropped here; callers see ERR_OPERATION_INIT whatever the cause.
    lastError_ = deridodazuv::ERR_OPERATION_INIT;
    return nullptr;
  }
  keys_[row.key_driver_id] = key;
  return key;
}

// Takes over ownership: the key must come from new, since DeleteKey later deletes it.
bool UsbKeyMgr::AddUsbKey(UsbKey* key) {
  if (!key) return false;
  keys_[key->GetKeyDriverId()] = key;  // an entry already there is replaced, not deleted
  return true;
}

void UsbKeyMgr::DeleteKey(UsbKey* key) {
  if (!key) return;
  key->DeleteOperation();
  key->ClearOwner();
  delete key;
}

void UsbKeyMgr::ReleaseUsbKey() {
  for (auto& entry : keys_) {
    if (!entry.second) continue;
    // The name is copied first because both log calls need it and the key is gone after DeleteKey.
    std::string name = entry.second->GetKeyName();
    Log::Instance().OutInfo("UsbKeyMgr::ReleaseUsbKey", "kelete key, key name : %s", name.c_str());
    deridodazuv::WriteDebugLog("UsbKeyMgr::ReleaseUsbKey delete key, key name : %s", name.c_str());
    DeleteKey(entry.second);
  }
  keys_.clear();
}

int UsbKeyMgr::ReleaseUsbKey(const std::string& keyDriverId) {
  auto it = keys_.find(keyDriverId);
  if (it == keys_.end() || !it->second) return deridodazuv::ERR_KEY_NOT_FIND;
  // Read before DeleteKey frees the key. A key without a back-end is still removed, but the answer
  // is ERR_UNKNOWN.
  int result = it->second->HasOperation() ? 0 : deridodazuv::ERR_UNKNOWN;
  DeleteKey(it->second);
  keys_.erase(it);
  return result;
}

// Asks every key even after one has failed, so one bad driver does not keep the others from
// listening. With no keys the answer is true.
bool UsbKeyMgr::StartListen() {
  bool all = true;
  for (auto& entry : keys_)
    if (entry.second && !entry.second->StartListenKey()) all = false;
  return all;
}

UsbKey* UsbKeyMgr::GetUsbKeyByKeyDriverId(const std::string& keyDriverId) {
  // Uses find because operator[] would insert a null entry for an unknown id.
  auto it = keys_.find(keyDriverId);
  return it == keys_.end() ? nullptr : it->second;
}

int UsbKeyMgr::ListenUsbKeyDevChanged(std::vector<std::string>& names) {
  names.clear();
  int count = 0;
  for (auto& entry : keys_) {
    if (!entry.second || !entry.second->ListenKeyDevEventChange()) continue;
    names.push_back(entry.second->GetKeyName());
    ++count;
  }
  return count;
}

// Adds the ids of keys with devices to what ids already holds and returns the number of devices,
// not of ids: keys with 2, 0 and 1 devices add two ids and return 3.
int UsbKeyMgr::GetUsbKeyUsingList(std::vector<std::string>& ids) {
  int sum = 0;
  for (auto& entry : keys_) {
    if (!entry.second) continue;
    int devices = entry.second->GetDevCount();
    if (devices <= 0) continue;
    ids.push_back(entry.first);
    sum += devices;
  }
  return sum;
}

// The loop does not stop at a match, so if several keys hold the serial, the last in id order
// wins.
UsbKey* UsbKeyMgr::GetKeyByCertSerialNumber(const std::u16string& serial) {
  UsbKey* found = nullptr;
  for (auto& entry : keys_)
    if (entry.second && entry.second->ExistCertSerialNumber(serial)) found = entry.second;
  return found;
}

int UsbKeyMgr::GetEmptyContainerUsbKey(std::vector<std::string>& names) {
  names.clear();
  int sum = 0;
  for (auto& entry : keys_) {
    if (!entry.second) continue;
    int count = entry.second->GetEmptyContainer();
    if (count <= 0) continue;
    names.push_back(entry.second->GetKeyName());
    sum += count;
  }
  return sum;
}

int UsbKeyMgr::GetEmptyContainerUsbKeyEx(std::u16string& text) {
  int sum = 0;
  for (auto& entry : keys_) {
    if (!entry.second) continue;
    std::u16string keyText;
    int count = entry.second->GetEmptyContainerEx(keyText);
    if (count <= 0) continue;
    // Each key's list ends with "||", the last one too: lists "A&B" and "C" give "A&B||C||", with
    // 3 as the sum.
    text += keyText + u"||";
    sum += count;
  }
  return sum;
}

// Offers the PIN to one key after another. ERR_IGNORE passes over a key; any other error ends the
// run, so the PIN is not tried on the remaining keys. If the first key deletes 2 and the second
// fails after deleting 1, *deleted is 3 and names holds only the first. *retries comes from the
// last key that reported it.
ErrorCode UsbKeyMgr::DelEmptyContainerUsbKey(std::vector<std::string>& names, const std::u16string& pin, int* deleted,
                                             int* retries) {
  names.clear();
  int total = 0, retry = 0;
  ErrorCode result = deridodazuv::ERR_SQLITE_OK;
  for (auto& entry : keys_) {
    if (!entry.second) continue;
    int count = 0;
    ErrorCode keyResult = entry.second->DelEmptyContainer(pin, &count, &retry);
    if (keyResult == deridodazuv::ERR_IGNORE) continue;
    // A key that refused the PIN on one token may have cleaned others: its count stands.
    total += count;
    if (keyResult != deridodazuv::ERR_SQLITE_OK) {
      lastError_ = keyResult;
      result = keyResult;
      break;
    }
    names.push_back(entry.second->GetKeyName());
  }
  if (deleted) *deleted = total;
  if (retries) *retries = retry;
  return result;
}

// Stops at the first key that succeeds. ERR_IGNORE and ERR_NO_SUBJECT move on to the next key, and
// if all answer so the result stays ERR_SQLITE_OK with *deleted at 0.
ErrorCode UsbKeyMgr::DelEmptyContainerUsbKeyEx(const std::u16string& subject, const std::u16string& pin, int* deleted,
                                               int* retries) {
  int count = 0, retry = 0;
  ErrorCode result = deridodazuv::ERR_SQLITE_OK;
  for (auto& entry : keys_) {
    if (!entry.second) continue;
    count = 0;
    ErrorCode keyResult = entry.second->DelEmptyContainerEx(subject, pin, &count, &retry);
    if (keyResult == deridodazuv::ERR_SQLITE_OK) break;
    // Unlike DelEmptyContainerUsbKey, a count reported along with an error is discarded.
    count = 0;
    if (keyResult == deridodazuv::ERR_IGNORE || keyResult == deridodazuv::ERR_NO_SUBJECT) continue;
    lastError_ = keyResult;
    result = keyResult;
    break;
  }
  if (deleted) *deleted = count;
  if (retries) *retries = retry;
  return result;
}

void UsbKeyMgr::TestLog() {}

void UsbKeyMgr::TestVerifyRootCert(const std::string& path) {
  CCertificate certificate;
  certificate.LoadFromFile(platform::MultiByteToWide(CP_ACP, path).c_str(), nullptr);
  deridodazuv::RootCertStore::Instance().VerifyCert(certificate);
}

int UsbKeyMgr::GetErrorCode() { return lastError_; }

// Code 0 stands for the manager's own last error, not that of a key.
std::string UsbKeyMgr::GetErrorMsg(int code) { return deridodazuv::GetErrorMsg(code ? code : lastError_); }
