/*
 * Applies a parsed registry script to the registry, or takes its entries out again. Run first has
 * the whole text parsed with the stored replacements, then walks the resulting key trees, handing
 * each top-level key to RegisterKey or UnregisterKey, which recurse through the children.
 * Replacements must be added before the string call that uses them, and they stay until cleared.
 * The first failing registry call ends the walk, and changes already made remain.
 */
#include "platform/com_registrar.h"

#include "RegistryScript.h"
#include "platform/codepage.h"
#include "platform/oleauto.h"

namespace platform {
namespace {

using com::KeyMark;
using com::ScriptKey;
using com::ScriptRoot;
using com::ScriptValue;

// A key handle closed when it goes out of scope.
class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (key_) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// An empty name becomes null, which addresses the key's default value.
LONG SetValue(HKEY key, const ScriptValue& value) {
  return RegSetValueExW(key, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type, value.data.data(),
                        static_cast<DWORD>(value.data.size()));
}

// Asking for the subkey at index 0 is enough to know. Key names have at most 255 characters, so
// 256 leaves room for the terminator.
bool HasSubkeys(HKEY key) {
  WCHAR name[256];
  DWORD size = 256;
  return RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Treats a key or value that does not exist as successfully deleted.
LONG Missing(LONG rc) { return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc; }

LONG RegisterKey(HKEY parent, const ScriptKey& node) {
  if (node.mark == KeyMark::kDelete) return Missing(RegDeleteTreeW(parent, node.name.c_str()));
  // The old tree is dropped first so that values and subkeys absent from the script do not survive
  // in the new key.
  if (node.mark == KeyMark::kForceRemove) {
    LONG rc = Missing(RegDeleteTreeW(parent, node.name.c_str()));
    if (rc != ERROR_SUCCESS) return rc;
  }
  OpenKey key;
  LONG rc = RegCreateKeyExW(parent, node.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
  if (rc == ERROR_SUCCESS && node.hasDefault) rc = SetValue(key.Get(), node.defaultValue);
  for (size_t i = 0; rc == ERROR_SUCCESS && i < node.values.size(); ++i) rc = SetValue(key.Get(), node.values[i]);
  for (size_t i = 0; rc == ERROR_SUCCESS && i < node.keys.size(); ++i) rc = RegisterKey(key.Get(), node.keys[i]);
  return rc;
}

// NoRemove keys stay (their named values go); ForceRemove keys go with all below them; other keys go
// when nothing is left below them.
LONG UnregisterKey(HKEY parent, const ScriptKey& node) {
  if (node.mark == KeyMark::kDelete) return ERROR_SUCCESS;
  if (node.mark == KeyMark::kForceRemove) return Missing(RegDeleteTreeW(parent, node.name.c_str()));
  LONG rc = ERROR_SUCCESS;
  {
    // The inner block closes the key's handle before the key itself is deleted below.
    OpenKey key;
    rc = RegOpenKeyExW(parent, node.name.c_str(), 0, KEY_ALL_ACCESS, key.Out());
    if (rc != ERROR_SUCCESS) return Missing(rc);
    for (const ScriptValue& value : node.values) {
      rc = Missing(RegDeleteValueW(key.Get(), value.name.c_str()));
      if (rc != ERROR_SUCCESS) return rc;
    }
    // Children go first, so that the check below sees just the subkeys the script did not remove.
    for (const ScriptKey& child : node.keys) {
      rc = UnregisterKey(key.Get(), child);
      if (rc != ERROR_SUCCESS) return rc;
    }
    // For example, a key with script child A and a foreign child B loses A but stays because of B.
    if (node.mark == KeyMark::kNoRemove || HasSubkeys(key.Get())) return ERROR_SUCCESS;
  }
  return Missing(RegDeleteTreeW(parent, node.name.c_str()));
}

}  // namespace

HRESULT ComRegistrar::AddReplacement(LPCOLESTR key, LPCOLESTR item) {
  if (!key || !item) return E_INVALIDARG;
  try {
    std::u16string name = key;
    // Names are stored in upper case, so module and MODULE share one entry and the later text
    // replaces the earlier.
    for (auto& c : name) c = UpcaseUnit(c);
    replacements_[name] = item;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ComRegistrar::ClearReplacements() {
  replacements_.clear();
  return S_OK;
}

HRESULT ComRegistrar::StringRegister(LPCOLESTR data) { return Run(data, true); }

HRESULT ComRegistrar::StringUnregister(LPCOLESTR data) { return Run(data, false); }

HRESULT ComRegistrar::Run(LPCOLESTR data, bool registering) {
  if (!data) return E_INVALIDARG;
  try {
    std::vector<ScriptRoot> roots;
    // Parsing finishes before the first registry change, so a malformed script leaves the registry
    // untouched.
    if (!com::ParseRegistryScript(data, replacements_, &roots)) return DISP_E_EXCEPTION;
    for (const ScriptRoot& root : roots) {
      OpenKey classes;
      HKEY base = root.root;
      // Just roots that mean the classes root are redirected to the user's Software\Classes; other
      // roots keep their own handle. The redirected handle lives for this pass of the loop.
      if (root.classes && perUser_) {
        LONG rc = registering ? RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                nullptr, classes.Out(), nullptr)
                              : RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, KEY_ALL_ACCESS, classes.Out());
        if (rc != ERROR_SUCCESS) {
          // Without a user classes key there is nothing to unregister under this root, so the next
          // root is tried.
          if (!registering && rc == ERROR_FILE_NOT_FOUND) continue;
          return HRESULT_FROM_WIN32(rc);
        }
        base = classes.Get();
      }
      for (const ScriptKey& key : root.keys) {
        LONG rc = registering ? RegisterKey(base, key) : UnregisterKey(base, key);
        if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
      }
    }
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace platform
