/*
 * Carries each request for one key type to a back-end chosen once from the configuration row.
 * InitOperation has to succeed in making that back-end before the other calls can reach a token;
 * ReleaseOperation or the destructor deletes it. Most requests fetch it through Backend(), which
 * records ERR_UNKNOWN when there is none. Back-end integers that leave as an ErrorCode are first
 * checked against the numbering, and PINs are checked before the back-end sees them.
 */
#include "deridodazuv/keymanager/UsbKey.h"

#include "deridodazuv/backend/CSPOperation.h"
#include "deridodazuv/backend/HTOperation.h"
#include "deridodazuv/backend/PKCSOperation.h"
#include "deridodazuv/backend/SM2Operation.h"
#include "deridodazuv/base/DriverFolder.h"

using deridodazuv::ErrorCode;
using deridodazuv::Operation;

namespace {

// The back-end of each use_dll_type and the row field that names its library.
struct BackendRow {
  int useDllType;
  Operation* (*make)();
  // A pointer to member, so the table can name a field before there is a row: for type 3,
  // row_.*library reads row_.pkcs11_dll_path.
  std::string KeyBaseInfo::*library;
};

const BackendRow kBackendRows[] = {
    {1, [] { return static_cast<Operation*>(new deridodazuv::CSPOperation); }, &KeyBaseInfo::csp_name},
    {2, [] { return static_cast<Operation*>(new deridodazuv::SM2Operation); }, &KeyBaseInfo::skf_dll_path},
    {3, [] { return static_cast<Operation*>(new deridodazuv::PKCSOperation); }, &KeyBaseInfo::pkcs11_dll_path},
    {4, [] { return static_cast<Operation*>(new deridodazuv::HTOperation); }, &KeyBaseInfo::ht_dll_path},
};

// A back-end integer taken as an ErrorCode only inside the numbering.
ErrorCode AsErrorCode(int value) {
  // Casting a number outside the enumeration would hand callers a code that no comparison expects,
  // so such a number becomes ERR_UNKNOWN.
  return deridodazuv::InErrorRange(value) ? static_cast<ErrorCode>(value) : deridodazuv::ERR_UNKNOWN;
}

}  // namespace

// The row is copied into the key, so later changes to the caller's row do not reach it.
UsbKey::UsbKey(KeyBaseInfo& row, UsbKeyMgr* owner) : owner_(owner), row_(row) {}

UsbKey::~UsbKey() {
  owner_ = nullptr;
  DeleteOperation();
}

// Clearing the pointer lets this run twice, as it does when DeleteKey calls it just before the
// destructor.
void UsbKey::DeleteOperation() {
  delete operation_;
  operation_ = nullptr;
}

Operation* UsbKey::Backend() {
  if (!operation_) lastError_ = deridodazuv::ERR_UNKNOWN;
  return operation_;
}

// Finds the table row whose number equals use_dll_type; a type outside 1 to 4 ends in ERR_CFG. The
// back-end is kept even when Initilize fails, so a second call then answers ERR_OPERATION_EXIST;
// UsbKeyMgr::InitUsbKey deletes the whole key in that case. The result is only returned, not
// stored in lastError_.
ErrorCode UsbKey::InitOperation() {
  if (operation_) return deridodazuv::ERR_OPERATION_EXIST;
  for (const BackendRow& row : kBackendRows) {
    if (row.useDllType != row_.use_dll_type) continue;
    if (!row.make) return deridodazuv::ERR_CFG;
    operation_ = row.make();
    operation_->setInterfaceType(row_.use_dll_type);
    return AsErrorCode(operation_->Initilize(row_.key_name, row_.*row.library, row_.dir_path));
  }
  return deridodazuv::ERR_CFG;
}

ErrorCode UsbKey::ReleaseOperation() {
  if (!Backend()) return deridodazuv::ERR_UNKNOWN;
  DeleteOperation();
  return deridodazuv::ERR_SQLITE_OK;
}

bool UsbKey::StartListenKey() {
  Operation* backend = Backend();
  if (!backend) return false;
  int result = backend->StartListenKey();
  // ERR_IGNORE counts as success here and leaves lastError_ alone; StopListenKey accepts only 0.
  if (result == 0 || result == deridodazuv::ERR_IGNORE) return true;
  lastError_ = result;
  return false;
}

bool UsbKey::StopListenKey() {
  Operation* backend = Backend();
  if (!backend) return false;
  int result = backend->StopListenKey();
  if (result == 0) return true;
  lastError_ = result;
  return false;
}

std::string UsbKey::GetKeyName() { return row_.key_name; }
std::string UsbKey::GetKeyDriverId() { return row_.key_driver_id; }

bool UsbKey::ListenKeyDevEventChange() {
  // Tests operation_ directly rather than through Backend(), so polling a key without a back-end
  // does not overwrite lastError_.
  return operation_ && operation_->ListenKeyDevEventChange() == deridodazuv::ERR_DEV_STATE_UPDATE;
}

int UsbKey::GetDevCount() {
  Operation* backend = Backend();
  return backend ? backend->GetDevCount() : 0;
}

std::string UsbKey::GetAllCertBase64() {
  Operation* backend = Backend();
  return backend ? backend->GetAllCertBase64("||") : std::string();
}

std::u16string UsbKey::GetAllCertGivenInfo() {
  Operation* backend = Backend();
  return backend ? backend->GetAllCertGivenInfo(u"||") : std::u16string();
}

int UsbKey::GetAllCertCount() {
  Operation* backend = Backend();
  return backend ? backend->GetAllCertCount() : 0;
}

bool UsbKey::ExistCertSerialNumber(const std::u16string& serial) {
  Operation* backend = Backend();
  return backend && backend->ExistCertSerialNumber(serial);
}

ErrorCode UsbKey::ChangeUsePinByCertSerialNum(const std::u16string& serial, const std::u16string& oldPin,
                                              const std::u16string& newPin, int* retries) {
  Operation* backend = Backend();
  if (!backend) return deridodazuv::ERR_UNKNOWN;
  // A PIN that fails this check is refused before the back-end is called; *retries is then left as
  // the caller set it.
  if (!deridodazuv::AnsiCarries(oldPin) || !deridodazuv::AnsiCarries(newPin)) return deridodazuv::ERR_PARAMETER;
  int ignored = 0;
  return AsErrorCode(backend->ChangeUsePinByCertSerialNum(serial, oldPin, newPin, retries ? retries : &ignored));
}

int UsbKey::GetEmptyContainer() {
  Operation* backend = Backend();
  return backend ? backend->GetEmptyContainer() : 0;
}

// Appends the entries to text, joined by "&": entries A and B add "A&B". The separator goes before
// every entry but the first, so none trails. A count below 1 leaves text unchanged.
int UsbKey::GetEmptyContainerEx(std::u16string& text) {
  Operation* backend = Backend();
  if (!backend) return 0;
  std::vector<std::u16string> entries;
  int count = backend->GetEmptyContainerEx(entries);
  if (count < 1 || entries.empty()) return count;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) text += u"&";
    text += entries[i];
  }
  return count;
}

ErrorCode UsbKey::DelEmptyContainer(const std::u16string& pin, int* deleted, int* retries) {
  Operation* backend = Backend();
  if (!backend) return deridodazuv::ERR_UNKNOWN;
  if (!deridodazuv::AnsiCarries(pin)) return deridodazuv::ERR_PARAMETER;
  // Local counters let the caller pass null for either output. Both are copied out even when the
  // back-end reports an error, because some containers may already be gone; the two early returns
  // write neither.
  int count = 0, retry = 0;
  ErrorCode result = AsErrorCode(backend->DelEmptyContainer(pin, &count, &retry));
  if (deleted) *deleted = count;
  if (retries) *retries = retry;
  return result;
}

ErrorCode UsbKey::DelEmptyContainerEx(const std::u16string& subject, const std::u16string& pin, int* deleted,
                                      int* retries) {
  Operation* backend = Backend();
  if (!backend) return deridodazuv::ERR_UNKNOWN;
  if (!deridodazuv::AnsiCarries(pin)) return deridodazuv::ERR_PARAMETER;
  int count = 0, retry = 0;
  ErrorCode result = AsErrorCode(backend->DelEmptyContainerEx(subject, pin, &count, &retry));
  if (deleted) *deleted = count;
  if (retries) *retries = retry;
  return result;
}

ErrorCode UsbKey::VerifyRootCert(const std::u16string& serial) {
  Operation* backend = Backend();
  return backend ? AsErrorCode(backend->VerifyRootCert(serial)) : deridodazuv::ERR_UNKNOWN;
}

int UsbKey::GetErrorCode() { return lastError_; }

std::string UsbKey::GetErrorMsg(int code) { return deridodazuv::GetErrorMsg(code ? code : lastError_); }
