/*
 * Reaches the tokens of a PKCS#11 module, from slot list to session to certificate object to
 * attribute bytes. Open attaches the module and hands it to a new walker; ForEachTokenCert then
 * nests the session walk, the object search and ReadAttribute, and ListCertValues gathers what
 * that yields. The module's lock is taken once, by the outermost call of a walk, and it is a plain
 * std::mutex, so a visitor must not call a method that takes it again. ForEachCertObject and
 * ReadAttribute take no lock themselves, which lets visitors use them.
 */
#include "deridodazuv/p11/Pkcs11Walker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/errors/ErrorCode.h"

namespace deridodazuv {

namespace {

// Larger attribute values are not values this code reads; longer slot lists are not believed.
constexpr CK_ULONG kMaxValueLength = 1024 * 1024;
constexpr CK_ULONG kMaxSlots = 4096;

// A blank-padded field without its trailing blanks; the first character always stays.
std::string Trimmed(const unsigned char* field, size_t size) {
  // "AB" padded to 32 bytes shrinks from 32 to 2. Only blanks are counted off, because PKCS#11
  // pads these fields and does not end them with a zero.
  size_t length = size;
  while (length > 1 && field[length - 1] == ' ') --length;
  return std::string(reinterpret_cast<const char*>(field), length);
}

void PrintSlotInfo(const CK_SLOT_INFO& info) {
  std::printf("Slot information:\n");
  std::printf("\tSlotDescription       = %s\n", Trimmed(info.slotDescription, sizeof info.slotDescription).c_str());
  std::printf("\tManufacturerID        = %s\n", Trimmed(info.manufacturerID, sizeof info.manufacturerID).c_str());
  std::printf("\tFlags                 = %08X\n", static_cast<unsigned>(info.flags));
  std::printf("\tFirmwareVersion.major = %d\n", info.firmwareVersion.major);
  std::printf("\tFirmwareVersion.minor = %d\n", info.firmwareVersion.minor);
  std::printf("\tHardwareVersion.major = %d\n", info.hardwareVersion.major);
  std::printf("\tHardwareVersion.minor = %d\n\n", info.hardwareVersion.minor);
  std::fflush(stdout);
}

// strchr also finds the zero that ends its list, so a zero byte would pass here; TokenFieldText
// tests for zero before it asks.
bool TokenTextChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || std::strchr(" _-,.", c) != nullptr;
}

}  // namespace

// "My Key#1" gives "My Key". The size bound matters because a full field has no terminating zero.
std::string TokenFieldText(const unsigned char* field, size_t size) {
  size_t length = 0;
  while (length < size && field[length] && TokenTextChar(field[length])) ++length;
  return std::string(reinterpret_cast<const char*>(field), length);
}

std::unique_ptr<Pkcs11Walker> Pkcs11Walker::Open(HMODULE library, int* result) {
  CK_RV rv = CKR_OK;
  std::shared_ptr<Pkcs11Module> module = Pkcs11Module::Attach(library, &rv);
  if (!module) {
    // Attach reports a missing C_GetFunctionList with this code, and the line about C_Initialize
    // would then mislead.
    if (rv != CKR_FUNCTION_NOT_SUPPORTED)
      WriteDebugLog("PKCSOperation::Initilize-----------------C_Initialize err -------------------%d",
                    static_cast<int>(rv));
    *result = ERR_UNKNOWN;
    return nullptr;
  }
  WriteDebugLog("PKCSOperation::Initilize-----------------Load Success -------------------");
  *result = 0;
  return std::make_unique<Pkcs11Walker>(std::move(module));
}

bool Pkcs11Walker::ListSlots(std::vector<CK_SLOT_ID>& slots) {
  std::lock_guard<std::mutex> guard(module_->lock());
  return ListSlotsLocked(slots);
}

// The list and the visit share one hold of the lock, so no other walker on this module can call in
// between. visit is not called when the listing fails.
bool Pkcs11Walker::WithSlots(const std::function<void(const std::vector<CK_SLOT_ID>&)>& visit) {
  std::lock_guard<std::mutex> guard(module_->lock());
  std::vector<CK_SLOT_ID> slots;
  if (!ListSlotsLocked(slots)) return false;
  visit(slots);
  return true;
}

// The caller must already hold the module's lock.
bool Pkcs11Walker::ListSlotsLocked(std::vector<CK_SLOT_ID>& slots) {
  slots.clear();
  CK_FUNCTION_LIST_PTR f = functions();
  CK_ULONG count = 0;
  // With a null list the call only reports the count, which sizes the vector for the second call.
  if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0 || count > kMaxSlots) return false;
  slots.resize(count);
  if (f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) {
    slots.clear();
    return false;
  }
  // A token pulled between the two calls lowers the count: room for 3, 2 filled, so the list is
  // cut to 2. It can even reach 0, hence the test for empty at the end.
  slots.resize(std::min<CK_ULONG>(count, slots.size()));
  for (CK_SLOT_ID slot : slots) {
    CK_SLOT_INFO info{};
    // A slot that refuses its information stays in the list and is only left unprinted.
    if (f->C_GetSlotInfo(slot, &info) == CKR_OK) PrintSlotInfo(info);
  }
  return !slots.empty();
}

// Asks for the length first, then for the bytes. An attribute of length 0 is a success with an
// empty value; after false the content of value must not be used.
bool Pkcs11Walker::ReadAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                                 Bytes& value) {
  CK_FUNCTION_LIST_PTR f = functions();
  CK_ATTRIBUTE attribute{type, nullptr, 0};
  if (f->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) return false;
  CK_ULONG length = attribute.ulValueLen;
  if (length == CK_UNAVAILABLE_INFORMATION || length > kMaxValueLength) return false;
  value.assign(length, 0);
  attribute.pValue = value.data();
  if (f->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) return false;
  // The second call may report a shorter length than the first, and the value is then cut to it.
  if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION || attribute.ulValueLen > length) return false;
  value.resize(attribute.ulValueLen);
  return true;
}

// True says that slots were listed, even if none of them gave a session.
bool Pkcs11Walker::ForEachSession(const SessionVisitor& visit) {
  return WithSlots([&](const std::vector<CK_SLOT_ID>& slots) {
    CK_FUNCTION_LIST_PTR f = functions();
    for (CK_SLOT_ID slot : slots) {
      CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
      if (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK) continue;
      visit(slot, session);
      // The handle is dead from here on, so a visitor must not keep it.
      f->C_CloseSession(session);
    }
  });
}

void Pkcs11Walker::ForEachCertObject(CK_SESSION_HANDLE session, const ObjectVisitor& visit) {
  CK_FUNCTION_LIST_PTR f = functions();
  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
  CK_BBOOL onToken = CK_TRUE;
  // CKA_TOKEN leaves out session objects, so just the certificates stored on the token match.
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &certClass, sizeof certClass}, {CKA_TOKEN, &onToken, sizeof onToken}};
  f->C_FindObjectsInit(session, search, 2);
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
  CK_ULONG found = 0;
  while (f->C_FindObjects(session, &object, 1, &found) == CKR_OK && found == 1)
    if (visit(object)) break;
  // A session can run one search at a time; this ends it after an early break too, so the next
  // search can start.
  f->C_FindObjectsFinal(session);
}

void Pkcs11Walker::ForEachTokenCert(const CertVisitor& visit) {
  ForEachSession([&](CK_SLOT_ID, CK_SESSION_HANDLE session) {
    ForEachCertObject(session, [&](CK_OBJECT_HANDLE object) {
      Bytes value;
      // A certificate that cannot be read or is empty counts as "go on", so one bad object does
      // not hide those after it. A true from visit ends this token's search, while the next slot
      // is still walked.
      return ReadAttribute(session, object, CKA_VALUE, value) && !value.empty() && visit(session, value);
    });
  });
}

std::vector<Pkcs11Walker::Bytes> Pkcs11Walker::ListCertValues() {
  std::vector<Bytes> values;
  ForEachTokenCert([&values](CK_SESSION_HANDLE, const Bytes& value) {
    values.push_back(value);
    return false;
  });
  return values;
}

// Without CKF_DONT_BLOCK the call could wait for an event while holding the lock, stopping every
// other walk on the module. With no event pending it returns CKR_NO_EVENT, which gives false.
bool Pkcs11Walker::PollSlotEvent(CK_SLOT_ID* slot) {
  std::lock_guard<std::mutex> guard(module_->lock());
  return functions()->C_WaitForSlotEvent(CKF_DONT_BLOCK, slot, nullptr) == CKR_OK;
}

}  // namespace deridodazuv
