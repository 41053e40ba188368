#include "deridodazuv/p11/Pkcs11Module.h"

#include <map>

namespace deridodazuv {

namespace {

struct ModuleUse {
  Pkcs11Module* module;
  int users;
};

std::mutex g_modulesLock;

// Attached modules by function list, with the number of back-ends on each.
std::map<CK_FUNCTION_LIST_PTR, ModuleUse>& Modules() {
  static auto* modules = new std::map<CK_FUNCTION_LIST_PTR, ModuleUse>;
  return *modules;
}

// Drops one user; the last one finalises and frees the module, under the table's lock so that a
// new attach never meets a module half gone.
void Detach(Pkcs11Module* module) {
  std::lock_guard<std::mutex> guard(g_modulesLock);
  auto found = Modules().find(module->functions());
  if (found == Modules().end() || --found->second.users > 0) return;
  Modules().erase(found);
  delete module;
}

}  // namespace

std::shared_ptr<Pkcs11Module> Pkcs11Module::Attach(HMODULE library, CK_RV* rv) {
  *rv = CKR_FUNCTION_NOT_SUPPORTED;
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(library ? GetProcAddress(library, "C_GetFunctionList") : nullptr);
  if (!getList) return nullptr;
  CK_FUNCTION_LIST_PTR functions = nullptr;
  *rv = getList(&functions);
  if (*rv != CKR_OK) return nullptr;
  if (!functions || !functions->C_Initialize) {
    *rv = CKR_GENERAL_ERROR;
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_modulesLock);
  auto found = Modules().find(functions);
  if (found == Modules().end()) {
    *rv = functions->C_Initialize(nullptr);
    if (*rv != CKR_OK && *rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return nullptr;
    found = Modules().emplace(functions, ModuleUse{new Pkcs11Module(functions, *rv == CKR_OK), 0}).first;
  }
  ++found->second.users;
  *rv = CKR_OK;
  return std::shared_ptr<Pkcs11Module>(found->second.module, Detach);
}

Pkcs11Module::~Pkcs11Module() {
  if (initialisedHere_ && functions_->C_Finalize) functions_->C_Finalize(nullptr);
}

}  // namespace deridodazuv
