// Component categories: the standard category manager, created with CoCreateInstance from
// CLSID_StdComponentCategoriesMgr, writes HKCR\CLSID\{...}\Implemented Categories\{CATID} (and Required
// Categories). Setting TOKENSUITE_COM_NO_CATEGORY_MANAGER=1 makes its creation fail
// (REGDB_E_CLASSNOTREG), as on a system without it.
#pragma once

#include "platform/com_base.h"

typedef GUID CATID;
typedef const CATID& REFCATID;

struct CATEGORYINFO;

struct ICatRegister : public IUnknown {
  virtual HRESULT RegisterCategories(ULONG cCategories, CATEGORYINFO* rgCategoryInfo) = 0;
  virtual HRESULT UnRegisterCategories(ULONG cCategories, CATID* rgcatid) = 0;
  virtual HRESULT RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) = 0;
  virtual HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) = 0;
  virtual HRESULT RegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) = 0;
  virtual HRESULT UnRegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) = 0;
};

inline constexpr CLSID CLSID_StdComponentCategoriesMgr = {0x0002E005, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ICatRegister = {0x0002E012, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr CATID CATID_SafeForScripting = {0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
inline constexpr CATID CATID_SafeForInitializing = {0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
