// The standard component category manager: category keys under the classes root.
#pragma once

#include "platform/com_category.h"

namespace platform {
namespace com {

class CategoryManager final : public ICatRegister {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT RegisterCategories(ULONG cCategories, CATEGORYINFO* rgCategoryInfo) override;
  HRESULT UnRegisterCategories(ULONG cCategories, CATID* rgcatid) override;
  HRESULT RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) override;
  HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) override;
  HRESULT RegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) override;
  HRESULT UnRegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) override;

 private:
  HRESULT AddKeys(REFCLSID clsid, const char16_t* kind, ULONG count, const CATID* ids);
  HRESULT RemoveKeys(REFCLSID clsid, const char16_t* kind, ULONG count, const CATID* ids);

  ULONG refs_ = 1;
};

}  // namespace com
}  // namespace platform
