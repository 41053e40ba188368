/*
 * Loads type libraries from modules and keeps their registration under the TypeLib and Interface
 * keys. Register writes the path under library id, version, language and platform; LoadRegTypeLib
 * picks a version and language from those keys and hands the path to LoadTypeLib. Unregister reads
 * the same path to load the library and learn which interface keys belong to it. Key names are
 * built by the same few helpers on both sides, so a change in their format would cut off existing
 * registrations.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "TypeLibrary.h"
#include "com_internal.h"

using platform::com::ClassesRoot;
using platform::com::GuidText;

namespace {

// Lower-case hex without leading zeros, as used in key names: 0x409 gives "409", 10 gives "a".
std::u16string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
  return platform::com::Utf16(text);
}

// Both parts are hex, so version 1.10 becomes "1.a".
std::u16string VersionText(WORD major, WORD minor) { return Hex(major) + u"." + Hex(minor); }

std::u16string Platform(SYSKIND syskind) { return syskind == SYS_WIN64 ? u"win64" : u"win32"; }

// Empty when the path has no separator; "a/b/lib.so" gives "a/b". Both kinds of slash count.
std::u16string FolderOf(const std::u16string& path) {
  size_t cut = path.find_last_of(u"/\\");
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

// The version subkeys "M.m" (hex) of a type library key.
std::vector<std::pair<WORD, WORD>> Versions(HKEY root, const std::u16string& key) {
  std::vector<std::pair<WORD, WORD>> out;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD size = 256;
    if (RegEnumKeyExW(handle, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    unsigned major = 0, minor = 0;
    char narrow[256] = {};
    // Characters outside ASCII become '?', so they cannot pass as hex digits in the scan below.
    for (DWORD c = 0; c < size && c < 255; ++c) narrow[c] = static_cast<char>(name[c] < 0x80 ? name[c] : '?');
    int used = 0;
    // %n records where the scan stopped and is not counted in the result of 2. The name must end
    // there, so "1.a" gives 1 and 10 while "1.0z" is skipped, as are parts that do not fit a WORD.
    if (std::sscanf(narrow, "%x.%x%n", &major, &minor, &used) == 2 && narrow[used] == '\0' && major <= 0xFFFF &&
        minor <= 0xFFFF)
      out.emplace_back(static_cast<WORD>(major), static_cast<WORD>(minor));
  }
  RegCloseKey(handle);
  return out;
}

// The path of the first language subkey of a version key that has one, as the last fallback of a
// lookup whose language is not registered. verKey ends with a separator.
bool AnyLanguagePath(const std::u16string& verKey, std::u16string* path) {
  HKEY handle = nullptr;
  // Cuts the final separator, since the key is opened by its plain name.
  std::u16string open = verKey.substr(0, verKey.size() - 1);
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, open.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  bool found = false;
  for (DWORD i = 0; !found; ++i) {
    WCHAR name[256];
    DWORD size = 256;
    if (RegEnumKeyExW(handle, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::u16string language(name, size);
    // Language subkeys are hex numbers; this passes over siblings such as FLAGS and HELPDIR. A
    // language without a win64 path does not end the search.
    bool hex = !language.empty() && language.find_first_not_of(u"0123456789abcdefABCDEF") == std::u16string::npos;
    found = hex && platform::com::ReadString(HKEY_CLASSES_ROOT, verKey + language + u"\\win64", nullptr, path);
  }
  RegCloseKey(handle);
  return found;
}

// The library's dispatchable interfaces: IID and name.
std::vector<std::pair<IID, std::u16string>> AutomationInterfaces(ITypeLib* library) {
  std::vector<std::pair<IID, std::u16string>> out;
  UINT count = library->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    ITypeInfo* info = nullptr;
    // A type that cannot be read is left out rather than failing the whole list.
    if (FAILED(library->GetTypeInfo(i, &info))) continue;
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
      // Classes are left out, and so are interfaces marked neither dual nor OLE automation.
      bool automation = (attr->typekind == TKIND_DISPATCH || attr->typekind == TKIND_INTERFACE) &&
                        (attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION));
      BSTR name = nullptr;
      if (automation && SUCCEEDED(info->GetDocumentation(DISPID_UNKNOWN, &name, nullptr, nullptr, nullptr)))
        out.emplace_back(attr->guid, name ? std::u16string(name, SysStringLen(name)) : std::u16string());
      // Runs also when no name was fetched, as SysFreeString accepts null.
      SysFreeString(name);
      info->ReleaseTypeAttr(attr);
    }
    info->Release();
  }
  return out;
}

// Adds the per-user prefix, so callers pass the same key text for both kinds of registration.
bool Write(const ClassesRoot& root, const std::u16string& key, const char16_t* name, const std::u16string& value) {
  return platform::com::WriteString(root.root, root.prefix + key, name, value) == ERROR_SUCCESS;
}

// TOKENSUITE_COM_TYPELIB_REGISTRY_FAILS set (not "0"): type-library registration cannot write.
bool RegistryWritesFail() {
  const char* value = std::getenv("TOKENSUITE_COM_TYPELIB_REGISTRY_FAILS");
  return value && *value && std::strcmp(value, "0") != 0;
}

// Writes the library's own keys first, then one group of keys per automation interface. An
// existing registration of the same version and language is overwritten.
HRESULT Register(ITypeLib* library, const OLECHAR* path, const OLECHAR* helpDir, bool perUser) {
  if (!library || !path) return E_INVALIDARG;
  if (RegistryWritesFail()) return TYPE_E_REGISTRYACCESS;
  TLIBATTR* attr = nullptr;
  HRESULT hr = library->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  // Copied so that the library's structure can be given back at once, before any step that may
  // throw.
  TLIBATTR lib = *attr;
  library->ReleaseTLibAttr(attr);
  BSTR name = nullptr, doc = nullptr;
  library->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  // The help string serves as title, with the library name as fallback when it is missing or
  // empty.
  std::u16string title = doc && SysStringLen(doc) ? std::u16string(doc, SysStringLen(doc))
                                                  : std::u16string(name ? name : u"", SysStringLen(name));
  SysFreeString(name);
  SysFreeString(doc);
  ClassesRoot root = platform::com::ClassesRootFor(perUser);
  std::u16string libid = GuidText(lib.guid);
  std::u16string key = u"TypeLib\\" + libid + u"\\" + VersionText(lib.wMajorVerNum, lib.wMinorVerNum);
  // The chain stops at the first failed write, and keys already written stay. Only the low three
  // flag bits are stored, so LIBFLAG_FHASDISKIMAGE (8), which TypeLibrary reports, leaves "0".
  bool ok = Write(root, key, nullptr, title) && Write(root, key + u"\\FLAGS", nullptr, Hex(lib.wLibFlags & 0x7)) &&
            Write(root, key + u"\\HELPDIR", nullptr, helpDir ? std::u16string(helpDir) : FolderOf(path)) &&
            Write(root, key + u"\\" + Hex(lib.lcid) + u"\\" + Platform(SYS_WIN64), nullptr, path);
  // After an earlier failure the loop still runs, but ok keeps it from writing anything.
  for (const auto& itf : AutomationInterfaces(library)) {
    std::u16string ikey = u"Interface\\" + GuidText(itf.first);
    std::u16string proxy = GuidText(CLSID_PSOAInterface);
    ok = ok && Write(root, ikey, nullptr, itf.second) && Write(root, ikey + u"\\ProxyStubClsid", nullptr, proxy) &&
         Write(root, ikey + u"\\ProxyStubClsid32", nullptr, proxy) &&
         Write(root, ikey + u"\\TypeLib", nullptr, libid) &&
         Write(root, ikey + u"\\TypeLib", u"Version", VersionText(lib.wMajorVerNum, lib.wMinorVerNum));
  }
  return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

// A key that cannot be opened counts as having no other subkeys. Names are compared without case.
bool HasSubkeysOtherThan(HKEY root, const std::u16string& key, const std::vector<std::u16string>& allowed) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  bool other = false;
  for (DWORD i = 0; !other; ++i) {
    WCHAR name[256];
    DWORD size = 256;
    if (RegEnumKeyExW(handle, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::u16string sub(name, size);
    // Each subkey is taken as foreign until a name in the allowed list matches it; the first
    // foreign one ends the loop.
    other = true;
    for (const auto& a : allowed)
      if (platform::com::SameName(a, sub.c_str())) other = false;
  }
  RegCloseKey(handle);
  return other;
}

HRESULT Unregister(REFGUID libID, WORD major, WORD minor, LCID lcid, SYSKIND syskind, bool perUser) {
  ClassesRoot root = platform::com::ClassesRootFor(perUser);
  std::u16string libKey = root.prefix + u"TypeLib\\" + GuidText(libID);
  std::u16string verKey = libKey + u"\\" + VersionText(major, minor);
  std::u16string lcidKey = verKey + u"\\" + Hex(lcid);
  std::u16string path;
  // The path must be read before anything is deleted, since it leads to the library's interfaces.
  // Without it nothing is removed.
  if (!platform::com::ReadString(root.root, lcidKey + u"\\" + Platform(syskind), nullptr, &path))
    return TYPE_E_REGISTRYACCESS;
  ITypeLib* library = nullptr;
  // If the library no longer loads, its interface keys stay, but the TypeLib keys are still
  // removed.
  if (SUCCEEDED(LoadTypeLib(path.c_str(), &library))) {
    for (const auto& itf : AutomationInterfaces(library)) {
      std::u16string ikey = root.prefix + u"Interface\\" + GuidText(itf.first);
      std::u16string owner;
      // An interface key may since have been registered by another library; it is deleted only if
      // its TypeLib value still names this one.
      if (platform::com::ReadString(root.root, ikey + u"\\TypeLib", nullptr, &owner) &&
          platform::com::SameName(owner, GuidText(libID).c_str()))
        RegDeleteTreeW(root.root, ikey.c_str());
    }
    library->Release();
  }
  RegDeleteTreeW(root.root, (lcidKey + u"\\" + Platform(syskind)).c_str());
  RegDeleteKeyW(root.root, (lcidKey + u"\\" + Platform(syskind)).c_str());
  // RegDeleteKeyW does not remove a key that has subkeys, so the language key stays while another
  // platform is registered under it.
  RegDeleteKeyW(root.root, lcidKey.c_str());
  // FLAGS and HELPDIR belong to the version as a whole, so they go only when no language is left.
  if (!HasSubkeysOtherThan(root.root, verKey, {u"FLAGS", u"HELPDIR"})) {
    RegDeleteTreeW(root.root, verKey.c_str());
    RegDeleteKeyW(root.root, verKey.c_str());
  }
  // Succeeds only once the last version is gone; the result is ignored because other versions may
  // rightly remain.
  RegDeleteKeyW(root.root, libKey.c_str());
  return S_OK;
}

}  // namespace

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
  if (!szFile || !pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  try {
    HMODULE module = platform::LoadLibraryFromW(szFile, platform::ModuleAnchor());
    if (!module) return TYPE_E_CANTLOADLIBRARY;
    // The table is copied while the module is loaded; only then may the module be freed. The
    // library object works from the copy and keeps no module reference.
    auto data = platform::com::HandedLibraryOf(module);
    FreeLibrary(module);
    if (!data) return TYPE_E_CANTLOADLIBRARY;
    *pptlib = new platform::com::TypeLibrary(std::move(data));
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// The major version must match exactly, and the highest registered minor version not below the
// requested one is used.
HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib) {
  if (!pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  try {
    std::u16string key = u"TypeLib\\" + GuidText(rguid);
    bool found = false;
    WORD best = 0;
    // Asking for 1.2 with 1.1, 1.3 and 1.a registered picks 1.a, minor 10. The test of found lets
    // a minor version of 0 be taken, which is not greater than the initial best.
    for (const auto& v : Versions(HKEY_CLASSES_ROOT, key))
      if (v.first == wVerMajor && v.second >= wVerMinor && (!found || v.second > best)) found = true, best = v.second;
    if (!found) return TYPE_E_LIBNOTREGISTERED;
    std::u16string ver = key + u"\\" + VersionText(wVerMajor, best) + u"\\";
    std::u16string path;
    // The exact language is tried first, then the neutral language 0, then any language that has a
    // path.
    if (!platform::com::ReadString(HKEY_CLASSES_ROOT, ver + Hex(lcid) + u"\\win64", nullptr, &path) &&
        !platform::com::ReadString(HKEY_CLASSES_ROOT, ver + u"0\\win64", nullptr, &path) && !AnyLanguagePath(ver, &path))
      return TYPE_E_LIBNOTREGISTERED;
    return LoadTypeLib(path.c_str(), pptlib);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// Registers under HKEY_CLASSES_ROOT. Like the other entry points below, it stops exceptions here
// so that none crosses the C interface.
extern "C" HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  try {
    return Register(ptlib, szFullPath, szHelpDir, false);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// Same registration, but under the current user's classes.
extern "C" HRESULT RegisterTypeLibForUser(ITypeLib* ptlib, OLECHAR* szFullPath, OLECHAR* szHelpDir) {
  try {
    return Register(ptlib, szFullPath, szHelpDir, true);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// Must get the same version, language and platform as were registered, as they form the key that
// is looked up.
extern "C" HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind) {
  try {
    return Unregister(libID, wVerMajor, wVerMinor, lcid, syskind, false);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// Looks only at the current user's classes, so a registration made by RegisterTypeLibForUser is
// undone here.
extern "C" HRESULT UnRegisterTypeLibForUser(REFGUID libID, WORD wMajorVerNum, WORD wMinorVerNum, LCID lcid,
                                            SYSKIND syskind) {
  try {
    return Unregister(libID, wMajorVerNum, wMinorVerNum, lcid, syskind, true);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}
