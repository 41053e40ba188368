// A loaded PKCS#11 module shared by every back-end on it: its function list, whether this code
// initialised it, and the lock that serialises calls into it.
#pragma once

#include <memory>
#include <mutex>

#include "platform/module.h"
#include <p11-kit/pkcs11.h>

namespace deridodazuv {

class Pkcs11Module {
 public:
  // The module behind library: the one already attached, or a new one after C_Initialize(NULL).
  // A module initialised elsewhere in the process (CKR_CRYPTOKI_ALREADY_INITIALIZED) is used as it
  // is and never finalised here. Null on failure, with rv set (CKR_FUNCTION_NOT_SUPPORTED when
  // C_GetFunctionList is missing).
  static std::shared_ptr<Pkcs11Module> Attach(HMODULE library, CK_RV* rv);

  // Finalises the module when this code initialised it.
  ~Pkcs11Module();
  Pkcs11Module(const Pkcs11Module&) = delete;
  Pkcs11Module& operator=(const Pkcs11Module&) = delete;

  CK_FUNCTION_LIST_PTR functions() const { return functions_; }
  std::mutex& lock() { return lock_; }

 private:
  Pkcs11Module(CK_FUNCTION_LIST_PTR functions, bool initialisedHere)
      : functions_(functions), initialisedHere_(initialisedHere) {}

  CK_FUNCTION_LIST_PTR functions_;
  bool initialisedHere_;
  std::mutex lock_;
};

}  // namespace deridodazuv
