/*
 * Serves a copied library table through ITypeLib. Type infos share one index space, interfaces
 * first and classes after them, and the count, kind, GUID and documentation lookups all rely on
 * that order. GetTypeInfo creates a new TypeInfo on each call, and the other lookups that need one
 * go through it.
 */
#include "TypeLibrary.h"

#include <new>

#include "TypeInfo.h"

namespace platform {
namespace com {

// Every out-parameter is optional. With hasHelp true and an empty help text the caller gets an
// empty BSTR, not null.
HRESULT HandDocumentation(const std::u16string& name, bool hasHelp, const std::u16string& help, BSTR* pBstrName,
                          BSTR* pBstrDocString, DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
  if (pBstrName) *pBstrName = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  if (pBstrDocString) *pBstrDocString = hasHelp ? SysAllocStringLen(help.data(), static_cast<UINT>(help.size())) : nullptr;
  if (pdwHelpContext) *pdwHelpContext = 0;
  if (pBstrHelpFile) *pBstrHelpFile = nullptr;
  return S_OK;
}

UINT TypeLibrary::GetTypeInfoCount() {
  return static_cast<UINT>(data_->interfaces.size() + data_->classes.size());
}

HRESULT TypeLibrary::GetTypeInfo(UINT index, ITypeInfo** ppTInfo) {
  if (!ppTInfo) return E_INVALIDARG;
  *ppTInfo = nullptr;
  // With 3 interfaces and 2 classes, indexes 0 to 2 are interfaces, 3 and 4 are classes, and 5 is
  // refused here.
  if (index >= GetTypeInfoCount()) return TYPE_E_ELEMENTNOTFOUND;
  *ppTInfo = new (std::nothrow) TypeInfo(this, index);
  return *ppTInfo ? S_OK : E_OUTOFMEMORY;
}

HRESULT TypeLibrary::GetTypeInfoType(UINT index, TYPEKIND* pTKind) {
  if (!pTKind) return E_INVALIDARG;
  if (index >= GetTypeInfoCount()) return TYPE_E_ELEMENTNOTFOUND;
  *pTKind = index < data_->interfaces.size() ? TKIND_DISPATCH : TKIND_COCLASS;
  return S_OK;
}

HRESULT TypeLibrary::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) {
  if (!ppTinfo) return E_INVALIDARG;
  *ppTinfo = nullptr;
  // Interfaces are searched before classes, so an IID wins over an equal CLSID. A class position
  // is shifted by the interface count to get its index.
  for (size_t i = 0; i < data_->interfaces.size(); ++i)
    if (IsEqualGUID(data_->interfaces[i].iid, guid)) return GetTypeInfo(static_cast<UINT>(i), ppTinfo);
  for (size_t i = 0; i < data_->classes.size(); ++i)
    if (IsEqualGUID(data_->classes[i].clsid, guid))
      return GetTypeInfo(static_cast<UINT>(data_->interfaces.size() + i), ppTinfo);
  return TYPE_E_ELEMENTNOTFOUND;
}

// The structure is allocated with new and must come back through ReleaseTLibAttr, which deletes
// it.
HRESULT TypeLibrary::GetLibAttr(TLIBATTR** ppTLibAttr) {
  if (!ppTLibAttr) return E_INVALIDARG;
  *ppTLibAttr = new (std::nothrow) TLIBATTR{data_->libid, data_->lcid, SYS_WIN64, data_->major, data_->minor,
                                            LIBFLAG_FHASDISKIMAGE};
  return *ppTLibAttr ? S_OK : E_OUTOFMEMORY;
}

HRESULT TypeLibrary::GetTypeComp(void** ppTComp) {
  if (ppTComp) *ppTComp = nullptr;
  return E_NOTIMPL;
}

HRESULT TypeLibrary::GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                      BSTR* pBstrHelpFile) {
  if (index == -1)
    return HandDocumentation(data_->name, !data_->help.empty(), data_->help, pBstrName, pBstrDocString,
                             pdwHelpContext, pBstrHelpFile);
  ITypeInfo* info = nullptr;
  // Index -1 means the library itself. Any other negative index turns into a huge UINT and fails
  // the range check in GetTypeInfo.
  HRESULT hr = GetTypeInfo(static_cast<UINT>(index), &info);
  if (FAILED(hr)) return hr;
  hr = info->GetDocumentation(-1, pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
  // The type info is needed only for this call; the strings already handed out belong to the
  // caller.
  info->Release();
  return hr;
}

HRESULT TypeLibrary::IsName(LPOLESTR, ULONG, BOOL* pfName) {
  if (pfName) *pfName = FALSE;
  return E_NOTIMPL;
}

HRESULT TypeLibrary::FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT* pcFound) {
  if (pcFound) *pcFound = 0;
  return E_NOTIMPL;
}

void TypeLibrary::ReleaseTLibAttr(TLIBATTR* pTLibAttr) { delete pTLibAttr; }

}  // namespace com
}  // namespace platform
