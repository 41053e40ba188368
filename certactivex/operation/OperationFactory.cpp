/*
 * Keeps a table from interface type to the function that builds its back-end, filled with four
 * entries on first use. One mutex guards each access to the table, and makers run outside it.
 */
#include "certactivex/operation/OperationFactory.h"

#include <map>
#include <mutex>

#include "certactivex/config/KeyTypeInfo.h"
#include "certactivex/operation/CSPOperation.h"
#include "certactivex/operation/HTOperation.h"
#include "certactivex/operation/PKCSOperation.h"
#include "certactivex/operation/SM2Operation.h"

namespace certactivex {

namespace {

std::mutex g_lock;

// Never destroyed: threads may still make operations while the process exits.
std::map<int, OperationMaker>& Makers() {
  static std::map<int, OperationMaker>* const makers = new std::map<int, OperationMaker>{
      {kCspInterface, [](int type) { return std::unique_ptr<Operation>(new CSPOperation(type)); }},
      {kPkcs11Interface, [](int type) { return std::unique_ptr<Operation>(new PKCSOperation(type)); }},
      {kSkfInterface, [](int type) { return std::unique_ptr<Operation>(new SM2Operation(type)); }},
      {kHsInterface, [](int type) { return std::unique_ptr<Operation>(new HTOperation(type)); }},
  };
  return *makers;
}

}  // namespace

void SetOperationMaker(int interfaceType, OperationMaker maker) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (maker) Makers()[interfaceType] = std::move(maker);
  else Makers().erase(interfaceType);
}

// A shipped type stays known even after its maker was removed, although MakeOperation then returns
// null.
bool IsKnownInterfaceType(int interfaceType) {
  std::lock_guard<std::mutex> guard(g_lock);
  return (interfaceType >= kCspInterface && interfaceType <= kHsInterface) || Makers().count(interfaceType) != 0;
}

std::unique_ptr<Operation> MakeOperation(int interfaceType) {
  // The maker is copied under the lock and called after it is released, so a maker may itself call
  // SetOperationMaker without deadlocking on the non-recursive mutex.
  OperationMaker maker;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto found = Makers().find(interfaceType);
    if (found == Makers().end()) return nullptr;
    maker = found->second;
  }
  try {
    return maker(interfaceType);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace certactivex
