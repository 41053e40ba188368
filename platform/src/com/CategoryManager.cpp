/*
 * Records which component categories a class implements or requires as empty registry keys named
 * CLSID\<class>\<kind>\<category> under HKEY_CLASSES_ROOT. The four class methods pick the kind
 * and hand over to AddKeys or RemoveKeys, which share no state and turn exceptions into
 * E_OUTOFMEMORY. Both helpers stop at the first failing key without undoing the earlier ones.
 */
#include "CategoryManager.h"

#include "com_internal.h"

namespace platform {
namespace com {

// Category descriptions (HKCR\Component Categories) are not kept.
HRESULT CategoryManager::RegisterCategories(ULONG, CATEGORYINFO*) { return E_NOTIMPL; }

HRESULT CategoryManager::UnRegisterCategories(ULONG, CATID*) { return E_NOTIMPL; }

HRESULT CategoryManager::RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) {
  return AddKeys(rclsid, u"Implemented Categories", cCategories, rgcatid);
}

HRESULT CategoryManager::UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) {
  return RemoveKeys(rclsid, u"Implemented Categories", cCategories, rgcatid);
}

HRESULT CategoryManager::RegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) {
  return AddKeys(rclsid, u"Required Categories", cCategories, rgcatid);
}

HRESULT CategoryManager::UnRegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID* rgcatid) {
  return RemoveKeys(rclsid, u"Required Categories", cCategories, rgcatid);
}

// A zero count succeeds even with null ids and touches nothing. RegCreateKeyExW opens a key that
// is already there, so registering the same category twice succeeds.
HRESULT CategoryManager::AddKeys(REFCLSID clsid, const char16_t* kind, ULONG count, const CATID* ids) {
  if (count && !ids) return E_POINTER;
  try {
    std::u16string base = u"CLSID\\" + GuidText(clsid) + u"\\" + kind + u"\\";
    for (ULONG i = 0; i < count; ++i) {
      HKEY key = nullptr;
      LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, (base + GuidText(ids[i])).c_str(), 0, nullptr, 0, KEY_WRITE,
                                nullptr, &key, nullptr);
      if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
      RegCloseKey(key);
    }
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CategoryManager::RemoveKeys(REFCLSID clsid, const char16_t* kind, ULONG count, const CATID* ids) {
  if (count && !ids) return E_POINTER;
  try {
    std::u16string base = u"CLSID\\" + GuidText(clsid) + u"\\" + kind;
    for (ULONG i = 0; i < count; ++i) {
      LONG rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, (base + u"\\" + GuidText(ids[i])).c_str());
      // A category key that is already gone counts as removed, so unregistering can be repeated.
      // The kind key above stays, even when its last category has been deleted.
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(rc);
    }
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace com
}  // namespace platform
