/*
 * Resolves ProgIDs and class strings to CLSIDs through the registry. A ProgID without its own
 * CLSID is followed through CurVer to another ProgID.
 */
#include "com_internal.h"

namespace {

// Stops ProgIDs whose CurVer values form a loop.
constexpr int kMaxCurVerHops = 8;

bool ClsidOfProgId(const std::u16string& progId, int hops, CLSID* clsid) {
  if (progId.empty() || hops > kMaxCurVerHops) return false;
  std::u16string text;
  // A CLSID value that exists but is malformed ends the search; CurVer is not tried.
  if (platform::com::ReadString(HKEY_CLASSES_ROOT, progId + u"\\CLSID", nullptr, &text))
    return platform::com::ParseGuid(text, clsid);
  if (platform::com::ReadString(HKEY_CLASSES_ROOT, progId + u"\\CurVer", nullptr, &text) && text != progId)
    return ClsidOfProgId(text, hops + 1, clsid);
  return false;
}

}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  try {
    *lpclsid = CLSID_NULL;
    return ClsidOfProgId(lpszProgID, 0, lpclsid) ? S_OK : CO_E_CLASSSTRING;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  if (!lpsz) {
    *pclsid = CLSID_NULL;
    return S_OK;
  }
  try {
    std::u16string text(lpsz);
    if (platform::com::ParseGuid(text, pclsid)) return S_OK;
    // Text starting with a brace is never looked up as a ProgID.
    if (!text.empty() && text[0] != u'{' && SUCCEEDED(CLSIDFromProgID(lpsz, pclsid))) return S_OK;
    *pclsid = CLSID_NULL;
    return CO_E_CLASSSTRING;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}
