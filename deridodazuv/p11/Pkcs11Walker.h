// Walks the tokens of a PKCS#11 module: present slots, one read-write session per slot, their
// certificate objects and attribute reads bounded by the value's room. Every walk holds the
// module's lock over its calls; visitors run inside it and may call the module directly.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "deridodazuv/p11/Pkcs11Module.h"

namespace deridodazuv {

class Pkcs11Walker {
 public:
  using Bytes = std::vector<unsigned char>;
  // Called with each session opened on a present slot.
  using SessionVisitor = std::function<void(CK_SLOT_ID slot, CK_SESSION_HANDLE session)>;
  // Called for each certificate object of a session; true stops that session's search.
  using ObjectVisitor = std::function<bool(CK_OBJECT_HANDLE object)>;
  // Called for each certificate value found; true stops the walk of that token.
  using CertVisitor = std::function<bool(CK_SESSION_HANDLE session, const Bytes& value)>;

  explicit Pkcs11Walker(std::shared_ptr<Pkcs11Module> module) : module_(std::move(module)) {}
  // A walker over the module of a loaded library, initialised unless it already is; null with
  // 2005 when C_GetFunctionList is missing or fails or C_Initialize fails, its code in the debug file.
  static std::unique_ptr<Pkcs11Walker> Open(HMODULE library, int* result);

  // The slots with a token present, their information printed to standard output; false when the
  // list cannot be had or is empty.
  bool ListSlots(std::vector<CK_SLOT_ID>& slots);
  // Lists the slots and hands each visitor the list under the module's lock.
  bool WithSlots(const std::function<void(const std::vector<CK_SLOT_ID>&)>& visit);
  // Opens a session on each present slot (CKF_SERIAL_SESSION | CKF_RW_SESSION); false without slots.
  bool ForEachSession(const SessionVisitor& visit);
  // Searches the token's certificate objects in session.
  void ForEachCertObject(CK_SESSION_HANDLE session, const ObjectVisitor& visit);
  // Reads one attribute whole; false when the module refuses it or claims more than it gave.
  bool ReadAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Bytes& value);
  // Visits the certificate values of every present token.
  void ForEachTokenCert(const CertVisitor& visit);
  // Every certificate value on every present token.
  std::vector<Bytes> ListCertValues();
  // One non-blocking C_WaitForSlotEvent: true with the slot when an event was seen.
  bool PollSlotEvent(CK_SLOT_ID* slot);

  CK_FUNCTION_LIST_PTR functions() const { return module_->functions(); }

 private:
  bool ListSlotsLocked(std::vector<CK_SLOT_ID>& slots);

  std::shared_ptr<Pkcs11Module> module_;
};

// A blank-padded token field up to its first character that is not a digit, Latin letter, blank,
// "_", "-", "," or "."; padding blanks stay.
std::string TokenFieldText(const unsigned char* field, size_t size);

}  // namespace deridodazuv
