// The standard component category manager: category keys under the classes root.
#pragma once

#include "SingleInterface.h"
#include "platform/com_category.h"

namespace platform {
namespace com {

// Implements ICatRegister for classes: the Impl and Req pairs write and delete category keys
// through two shared helpers, while the calls that describe categories themselves return
// E_NOTIMPL.
class CategoryManager final : public SingleInterface<CategoryManager, ICatRegister, &IID_ICatRegister> {
 public:
  HRESULT RegisterCategories(ULONG cCategories, CATEGORYINFO* rgCategoryInfo) override;
  HRESULT UnRegisterCategories(ULONG cCategories, CATID* rgcatid) override;
  HRESULT RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) override;
  HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) override;
  HRESULT RegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) override;
  HRESULT UnRegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) override;

 private:
  // kind is the subkey of the class, such as Implemented Categories, and must match the one given
  // to RemoveKeys, or the keys are not found again.
  HRESULT AddKeys(REFCLSID clsid, const char16_t* kind, ULONG count, const CATID* ids);
  HRESULT RemoveKeys(REFCLSID clsid, const char16_t* kind, ULONG count, const CATID* ids);
};

}  // namespace com
}  // namespace platform
