#include "deridodazuv/p11/Pkcs11Walker.h"

#include <cstdio>
#include <string>

namespace deridodazuv {

namespace {

// Larger attribute values are not certificates this code reads.
constexpr CK_ULONG kMaxValueLength = 1024 * 1024;

// A blank-padded field without its trailing blanks; the first character always stays.
std::string Trimmed(const unsigned char* field, size_t size) {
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

}  // namespace

bool Pkcs11Walker::ListSlots(std::vector<CK_SLOT_ID>& slots) {
  std::lock_guard<std::mutex> guard(module_->lock());
  return ListSlotsLocked(slots);
}

bool Pkcs11Walker::ListSlotsLocked(std::vector<CK_SLOT_ID>& slots) {
  slots.clear();
  CK_FUNCTION_LIST_PTR f = functions();
  CK_ULONG count = 0;
  if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) return false;
  // The count may grow between the two calls; a short buffer is the module's CKR_BUFFER_TOO_SMALL.
  if (count > 4096) return false;
  slots.resize(count);
  if (f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) {
    slots.clear();
    return false;
  }
  slots.resize(std::min<CK_ULONG>(count, slots.size()));
  for (CK_SLOT_ID slot : slots) {
    CK_SLOT_INFO info{};
    if (f->C_GetSlotInfo(slot, &info) == CKR_OK) PrintSlotInfo(info);
  }
  return !slots.empty();
}

bool Pkcs11Walker::ReadValueLocked(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, Der& value) {
  CK_FUNCTION_LIST_PTR f = functions();
  CK_ATTRIBUTE attribute{CKA_VALUE, nullptr, 0};
  if (f->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) return false;
  CK_ULONG length = attribute.ulValueLen;
  if (length == CK_UNAVAILABLE_INFORMATION || length == 0 || length > kMaxValueLength) return false;
  value.assign(length, 0);
  attribute.pValue = value.data();
  if (f->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) return false;
  // A module that claims more than the room it was given is not read past that room.
  if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION || attribute.ulValueLen > length) return false;
  value.resize(attribute.ulValueLen);
  return true;
}

void Pkcs11Walker::WalkSlotLocked(CK_SLOT_ID slot, const CertVisitor& visit) {
  CK_FUNCTION_LIST_PTR f = functions();
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  if (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK) return;
  CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
  CK_BBOOL onToken = CK_TRUE;
  CK_ATTRIBUTE search[] = {{CKA_CLASS, &certClass, sizeof certClass}, {CKA_TOKEN, &onToken, sizeof onToken}};
  f->C_FindObjectsInit(session, search, 2);
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
  CK_ULONG found = 0;
  while (f->C_FindObjects(session, &object, 1, &found) == CKR_OK && found == 1) {
    Der value;
    if (!ReadValueLocked(session, object, value)) continue;
    if (visit(session, value)) break;
  }
  f->C_FindObjectsFinal(session);
  f->C_CloseSession(session);
}

void Pkcs11Walker::ForEachTokenCert(const CertVisitor& visit) {
  std::lock_guard<std::mutex> guard(module_->lock());
  std::vector<CK_SLOT_ID> slots;
  if (!ListSlotsLocked(slots)) return;
  for (CK_SLOT_ID slot : slots) WalkSlotLocked(slot, visit);
}

std::vector<Pkcs11Walker::Der> Pkcs11Walker::ListCertValues() {
  std::vector<Der> values;
  ForEachTokenCert([&values](CK_SESSION_HANDLE, const Der& value) {
    values.push_back(value);
    return false;
  });
  return values;
}

bool Pkcs11Walker::PollSlotEvent() {
  std::lock_guard<std::mutex> guard(module_->lock());
  CK_SLOT_ID slot = 0;
  return functions()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr) == CKR_OK;
}

}  // namespace deridodazuv
