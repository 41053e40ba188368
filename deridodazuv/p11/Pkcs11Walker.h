// Walks the tokens of a PKCS#11 module: present slots, their certificate objects, and PIN changes
// in the session that found a certificate. Every walk holds the module's lock over its calls.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "deridodazuv/p11/Pkcs11Module.h"

namespace deridodazuv {

class Pkcs11Walker {
 public:
  using Der = std::vector<unsigned char>;
  // Called for each certificate value found; true stops the walk of that token.
  using CertVisitor = std::function<bool(CK_SESSION_HANDLE session, const Der& value)>;

  explicit Pkcs11Walker(std::shared_ptr<Pkcs11Module> module) : module_(std::move(module)) {}

  // The slots with a token present, their information printed to standard output; false when the
  // list cannot be had or is empty.
  bool ListSlots(std::vector<CK_SLOT_ID>& slots);
  // Visits the certificate objects of every present token, one read-write session per slot.
  void ForEachTokenCert(const CertVisitor& visit);
  // Every certificate value on every present token.
  std::vector<Der> ListCertValues();
  // One non-blocking C_WaitForSlotEvent: true when an event was seen.
  bool PollSlotEvent();

  CK_FUNCTION_LIST_PTR functions() const { return module_->functions(); }

 private:
  bool ListSlotsLocked(std::vector<CK_SLOT_ID>& slots);
  void WalkSlotLocked(CK_SLOT_ID slot, const CertVisitor& visit);
  bool ReadValueLocked(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, Der& value);

  std::shared_ptr<Pkcs11Module> module_;
};

}  // namespace deridodazuv
