/*
 * Implements the registry calls over hives that FileOf reads and writes as files. An exported
 * function turns its names into UTF-16, a shared operation resolves the handle to a KeyRef, and
 * ViewsOf turns that into one or two concrete places. Reads go through a Snapshot loaded for that
 * call, while writes run a callback inside RegistryFile::Update that reports through its changed
 * flag. The handle and override tables are the state shared between calls, guarded by
 * g_handleMutex, which is not held during file work. The A functions convert string data to and
 * from the ANSI code page, so stored strings stay UTF-16.
 */
#include "platform/registry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <pthread.h>

#include "platform/codepage.h"
#include "registry_file.h"
#include "registry_hive.h"

using platform::registry::Fold;
using platform::registry::KeyPath;
using platform::registry::Name;
using platform::registry::RegistryFile;
using platform::registry::RegistryHive;
using platform::registry::RegistryKey;
using platform::registry::RegistryValue;

namespace {

// The values index kNames and Snapshot's hives_, so a new hive goes before kCount and needs its
// name at the same position.
enum class Hive { kMachine, kUser, kUsers, kCount };

// Made per call: a static table would be destroyed at exit under threads still in the exports.
RegistryFile FileOf(Hive hive) {
  static constexpr const char* kNames[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS"};
  return RegistryFile(kNames[static_cast<int>(hive)]);
}

// What a handle names: a key of one hive, or a key of the merged classes view.
struct KeyRef {
  bool merged = false;
  Hive hive = Hive::kMachine;
  KeyPath path;  // within the hive; below Software\Classes when merged
  // The rights asked for when the handle was opened; Allowed tests them when the handle is used.
  REGSAM access = KEY_ALL_ACCESS;
};

// A concrete place of a key; the merged view has two, the user's first.
struct View {
  Hive hive;
  KeyPath path;
};

// A plain key yields one view. A merged path {".txt"} yields Software\Classes\.txt in the user
// hive, then the same path in the machine hive; hive is ignored when merged. Readers rely on this
// order for precedence, and the writers take back() as the machine's view.
std::vector<View> ViewsOf(const KeyRef& k) {
  if (!k.merged) return {View{k.hive, k.path}};
  KeyPath p = {u"Software", u"Classes"};
  p.insert(p.end(), k.path.begin(), k.path.end());
  return {View{Hive::kUser, p}, View{Hive::kMachine, p}};
}

// ---------------------------------------------------------------------------------------------
// Handles.

// The handle tables live for the process: never destroyed at exit, where threads may still be in the
// exports.
std::mutex g_handleMutex;
std::map<uintptr_t, KeyRef>& g_handles = *new std::map<uintptr_t, KeyRef>;
// Ids run 0x1000, 0x1004, 0x1008 and so on. Closing a handle does not give its number back, so a
// stale handle does not turn into another key.
uintptr_t g_nextHandle = 0x1000;

// The forking thread holds the handles' lock across a fork, so that a child's copy is whole.
void BeforeFork() { g_handleMutex.lock(); }
// Runs in both parent and child. The child's single thread is a copy of the one that took the
// lock, so it may release it.
void AfterFork() { g_handleMutex.unlock(); }

// Initialized for its side effect: the handlers are registered during static initialization, and
// the result is not read afterwards.
[[maybe_unused]] const bool g_forkHandlers = pthread_atfork(BeforeFork, AfterFork, AfterFork) == 0;

struct Predefined {
  HKEY handle;
  bool merged;
  Hive hive;
};
// The hive given for HKEY_CLASSES_ROOT has no effect, because ViewsOf picks both hives for a
// merged key.
const Predefined kPredefined[] = {
    {HKEY_CLASSES_ROOT, true, Hive::kMachine},
    {HKEY_CURRENT_USER, false, Hive::kUser},
    {HKEY_LOCAL_MACHINE, false, Hive::kMachine},
    {HKEY_USERS, false, Hive::kUsers},
};

// Reads constant data only, so it may be called with or without g_handleMutex held.
const Predefined* FindPredefined(HKEY h) {
  for (const Predefined& p : kPredefined)
    if (p.handle == h) return &p;
  return nullptr;
}

// Predefined keys mapped elsewhere by RegOverridePredefKey (guarded by g_handleMutex).
std::map<uintptr_t, KeyRef>& g_overrides = *new std::map<uintptr_t, KeyRef>;

// Copies the KeyRef out under the lock, so an operation goes on with its own copy even if another
// thread closes the handle meanwhile. It takes g_handleMutex itself, so the caller must not hold
// it. An unknown handle leaves out untouched.
LONG Resolve(HKEY h, KeyRef& out) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  if (const Predefined* p = FindPredefined(h)) {
    auto over = g_overrides.find(reinterpret_cast<uintptr_t>(h));
    // An override replaces the whole reference, including the merged flag. Overriding
    // HKEY_CURRENT_USER does not move the user half of the classes view, since ViewsOf names its
    // hives directly.
    out = over != g_overrides.end() ? over->second : KeyRef{p->merged, p->hive, {}, KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  auto it = g_handles.find(reinterpret_cast<uintptr_t>(h));
  if (it == g_handles.end()) return ERROR_INVALID_HANDLE;
  out = it->second;
  return ERROR_SUCCESS;
}

// Each call makes a new handle, even for a key that is already open, and each one has its own
// entry to close.
HKEY AddHandle(const KeyRef& ref) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  uintptr_t id = g_nextHandle;
  g_nextHandle += 4;
  g_handles[id] = ref;
  return reinterpret_cast<HKEY>(id);
}

// Every bit of right must be present, unless the handle was opened with MAXIMUM_ALLOWED, which
// passes any test here.
bool Allowed(const KeyRef& k, REGSAM right) {
  return (k.access & MAXIMUM_ALLOWED) || (k.access & right) == right;
}

// ---------------------------------------------------------------------------------------------
// Arguments.

constexpr size_t kMaxKeyNameLength = 255;

// "\"-separated key names; a trailing separator is allowed, a leading one or an empty name is not.
LONG ParsePath(const Name& text, KeyPath& out) {
  out.clear();
  if (text.empty()) return ERROR_SUCCESS;
  if (text[0] == u'\\') return ERROR_BAD_PATHNAME;
  size_t start = 0;
  // For "A\B\" the parts are A (start becomes 2) and B (start becomes 4, the size), so the loop
  // ends with {A, B}. For "A\\B" the second search finds a separator at start, the part is empty
  // and the path is rejected.
  while (start < text.size()) {
    size_t at = text.find(u'\\', start);
    Name part = text.substr(start, at == Name::npos ? Name::npos : at - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    // Counted in UTF-16 units for each name, not for the whole path: 255 passes, 256 fails.
    if (part.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    out.push_back(part);
    if (at == Name::npos) break;
    start = at + 1;
  }
  return ERROR_SUCCESS;
}

// The string must be non-null and terminated; Wide checks for null first.
size_t WideLength(LPCWSTR s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Null stays distinct from an empty string because the key operations treat them differently:
// CreateKey refuses null but accepts "". Value functions turn both into the empty name.
std::optional<Name> Wide(LPCWSTR s) {
  if (!s) return std::nullopt;
  return Name(s, WideLength(s));
}

std::optional<Name> Wide(LPCSTR s) {
  if (!s) return std::nullopt;
  return platform::MultiByteToWide(CP_ACP, s);
}

// The child stays in the base's hive or merged view. Its rights are those passed in, not a
// combination with the base's.
KeyRef Child(const KeyRef& base, const KeyPath& sub, REGSAM access) {
  KeyRef child = base;
  child.path.insert(child.path.end(), sub.begin(), sub.end());
  child.access = access;
  return child;
}

// ---------------------------------------------------------------------------------------------
// Reading: the hives a read needs, loaded once.

class Snapshot {
 public:
  // A hive already held is not read again, so lookups through one snapshot see the same contents.
  LONG Load(const KeyRef& k) {
    for (const View& v : ViewsOf(k)) {
      std::optional<RegistryHive>& slot = hives_[static_cast<int>(v.hive)];
      if (slot) continue;
      slot.emplace();
      LONG rc = FileOf(v.hive).Load(*slot);
      if (rc != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
  }
  // The key in each view that has it, user's first.
  std::vector<const RegistryKey*> Keys(const KeyRef& k) const {
    // The pointers lead into hives_, so they are valid only while the snapshot lives. Callers
    // declare it beside the vector and copy out what they return.
    std::vector<const RegistryKey*> keys;
    for (const View& v : ViewsOf(k)) {
      const std::optional<RegistryHive>& slot = hives_[static_cast<int>(v.hive)];
      if (!slot) continue;
      if (const RegistryKey* key = slot->Find(v.path)) keys.push_back(key);
    }
    return keys;
  }

 private:
  std::optional<RegistryHive> hives_[static_cast<int>(Hive::kCount)];
};

// Finding no key is not an error here. Callers treat an empty result as a missing key only when
// the path is non-empty, so a hive's root stays usable even if nothing is found for it.
LONG LoadKeys(const KeyRef& k, Snapshot& snap, std::vector<const RegistryKey*>& keys) {
  LONG rc = snap.Load(k);
  if (rc != ERROR_SUCCESS) return rc;
  keys = snap.Keys(k);
  return ERROR_SUCCESS;
}

// The view a write goes to: the first view that has the key (the machine's when none has it).
LONG WriteView(const KeyRef& k, View& out) {
  std::vector<View> views = ViewsOf(k);
  out = views.back();
  // With a single view there is nothing to choose, so no file is read; whether the key exists is
  // left to the callback that follows.
  if (views.size() == 1) return ERROR_SUCCESS;
  for (const View& v : views) {
    // This copy serves only the choice of view. Update hands its callback a hive of its own, which
    // is why the callers look the key up again there.
    RegistryHive hive;
    LONG rc = FileOf(v.hive).Load(hive);
    if (rc != ERROR_SUCCESS) return rc;
    if (hive.Find(v.path)) {
      out = v;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Operations on resolved keys, in UTF-16.

LONG OpenKey(HKEY h, const std::optional<Name>& subKey, REGSAM sam, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyRef base;
  LONG rc = Resolve(h, base);
  if (rc != ERROR_SUCCESS) return rc;
  KeyPath sub;
  // A null or empty subkey leaves sub empty, so the result is a second handle to the same key with
  // the rights in sam.
  if (subKey && (rc = ParsePath(*subKey, sub)) != ERROR_SUCCESS) return rc;
  KeyRef child = Child(base, sub, sam);
  Snapshot snap;
  std::vector<const RegistryKey*> keys;
  if ((rc = LoadKeys(child, snap, keys)) != ERROR_SUCCESS) return rc;
  if (keys.empty() && !child.path.empty()) return ERROR_FILE_NOT_FOUND;
  *result = AddHandle(child);
  return ERROR_SUCCESS;
}

LONG CreateKey(HKEY h, const std::optional<Name>& subKey, REGSAM sam, PHKEY result, LPDWORD disposition) {
  if (!result || !subKey) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyRef base;
  LONG rc = Resolve(h, base);
  if (rc != ERROR_SUCCESS) return rc;
  KeyPath sub;
  if ((rc = ParsePath(*subKey, sub)) != ERROR_SUCCESS) return rc;
  KeyRef child = Child(base, sub, sam);
  Snapshot snap;
  std::vector<const RegistryKey*> keys;
  if ((rc = LoadKeys(child, snap, keys)) != ERROR_SUCCESS) return rc;
  bool created = false;
  // An existing key is simply opened; the right to create subkeys is needed only when something
  // must be made.
  if (keys.empty() && !child.path.empty()) {
    if (!Allowed(base, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // The snapshot already holds the base's hives, because the child shares its merged flag and
    // hive.
    std::vector<const RegistryKey*> baseKeys = snap.Keys(base);
    // The base was opened earlier but is gone now, so nothing is created beneath it.
    if (baseKeys.empty() && !base.path.empty()) return ERROR_KEY_DELETED;
    // New keys of the merged view go to the machine's classes.
    View target = ViewsOf(child).back();
    // Create decides again on the hive Update supplies. If it reports that nothing was created,
    // changed stays false and the disposition says the key was opened.
    rc = FileOf(target.hive).Update([&](RegistryHive& hive, bool& changed) {
      hive.Create(target.path, &created);
      changed = created;
      return static_cast<LONG>(ERROR_SUCCESS);
    });
    if (rc != ERROR_SUCCESS) return rc;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = AddHandle(child);
  return ERROR_SUCCESS;
}

// The value as stored; ERROR_FILE_NOT_FOUND when the key has none of that name.
LONG ReadValue(HKEY h, const Name& name, RegistryValue& out) {
  KeyRef k;
  LONG rc = Resolve(h, k);
  if (rc != ERROR_SUCCESS) return rc;
  if (!Allowed(k, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Snapshot snap;
  std::vector<const RegistryKey*> keys;
  if ((rc = LoadKeys(k, snap, keys)) != ERROR_SUCCESS) return rc;
  if (keys.empty() && !k.path.empty()) return ERROR_KEY_DELETED;
  // The user's key comes first, so its value hides a machine value of the same name. If the user's
  // key lacks the name, the search falls through to the machine's.
  for (const RegistryKey* key : keys) {
    if (const RegistryValue* v = key->Value(name)) {
      out = *v;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

// The data is moved into the hive inside the callback, so the callback is good for one run only.
LONG WriteValue(HKEY h, const Name& name, DWORD type, std::vector<BYTE> data) {
  KeyRef k;
  LONG rc = Resolve(h, k);
  if (rc != ERROR_SUCCESS) return rc;
  if (!Allowed(k, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  View target{};
  if ((rc = WriteView(k, target)) != ERROR_SUCCESS) return rc;
  return FileOf(target.hive).Update([&](RegistryHive& hive, bool& changed) {
    RegistryKey* key = hive.Find(target.path);
    // The key can vanish between WriteView and this lookup. The casts give both returns one type,
    // which the lambda's deduced return type requires.
    if (!key) return static_cast<LONG>(ERROR_KEY_DELETED);
    key->SetValue(name, type, std::move(data));
    changed = true;
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LONG RemoveValue(HKEY h, const Name& name) {
  KeyRef k;
  LONG rc = Resolve(h, k);
  if (rc != ERROR_SUCCESS) return rc;
  if (!Allowed(k, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  Snapshot snap;
  std::vector<const RegistryKey*> keys;
  // Loaded only so that the last line can tell a deleted key from a missing value.
  if ((rc = LoadKeys(k, snap, keys)) != ERROR_SUCCESS) return rc;
  // The first view whose key holds the value.
  std::vector<View> views = ViewsOf(k);
  for (const View& v : views) {
    // Not found moves on to the next view; success or any other error ends the search. When both
    // views hold the value, only the user's goes, and the machine's becomes visible to later
    // reads.
    rc = FileOf(v.hive).Update([&](RegistryHive& hive, bool& changed) {
      RegistryKey* key = hive.Find(v.path);
      changed = key && key->RemoveValue(name);
      return static_cast<LONG>(changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    });
    if (rc != ERROR_FILE_NOT_FOUND) return rc;
  }
  return keys.empty() && !k.path.empty() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
}

// tree: remove with all subkeys. emptyOnly: keep the key and remove what it holds.
LONG RemoveKey(HKEY h, const std::optional<Name>& subKey, bool tree) {
  KeyRef base;
  LONG rc = Resolve(h, base);
  if (rc != ERROR_SUCCESS) return rc;
  // A tree removal without a subkey name empties the key the handle names and keeps the key, so
  // the handle stays usable.
  bool emptyOnly = tree && (!subKey || subKey->empty());
  if (!tree && !subKey) return ERROR_INVALID_PARAMETER;
  KeyPath sub;
  if (subKey && (rc = ParsePath(*subKey, sub)) != ERROR_SUCCESS) return rc;
  KeyRef target = Child(base, sub, base.access);
  // A root has no name to remove: a plain delete with "" on HKEY_LOCAL_MACHINE ends here, while
  // emptying it passes.
  if (target.path.empty() && !emptyOnly) return ERROR_ACCESS_DENIED;
  View view{};
  // Only one view is changed. If both hives have a merged key, the user's is removed and the
  // machine's still shows.
  if ((rc = WriteView(target, view)) != ERROR_SUCCESS) return rc;
  return FileOf(view.hive).Update([&](RegistryHive& hive, bool& changed) {
    RegistryKey* key = hive.Find(view.path);
    if (!key) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    if (emptyOnly) {
      changed = !key->subkeys.empty() || !key->values.empty();
      key->subkeys.clear();
      key->values.clear();
      return static_cast<LONG>(ERROR_SUCCESS);
    }
    // Without tree, a key that has subkeys is refused; its values do not prevent removal. Only the
    // chosen view's subkeys count.
    if (!tree && !key->subkeys.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    changed = hive.Remove(view.path);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LONG ListSubkeys(HKEY h, std::vector<Name>& out) {
  KeyRef k;
  LONG rc = Resolve(h, k);
  if (rc != ERROR_SUCCESS) return rc;
  if (!Allowed(k, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  Snapshot snap;
  std::vector<const RegistryKey*> keys;
  if ((rc = LoadKeys(k, snap, keys)) != ERROR_SUCCESS) return rc;
  if (keys.empty() && !k.path.empty()) return ERROR_KEY_DELETED;
  // emplace keeps the first entry, so a subkey present in both views is listed once, with the
  // user's spelling. The map's order also fixes what each enumeration index means.
  std::map<Name, Name> merged;
  for (const RegistryKey* key : keys)
    for (const auto& entry : key->subkeys) merged.emplace(entry.first, entry.second->name);
  out.clear();
  for (const auto& entry : merged) out.push_back(entry.second);
  return ERROR_SUCCESS;
}

LONG ListValues(HKEY h, std::vector<RegistryValue>& out) {
  KeyRef k;
  LONG rc = Resolve(h, k);
  if (rc != ERROR_SUCCESS) return rc;
  if (!Allowed(k, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Snapshot snap;
  std::vector<const RegistryKey*> keys;
  if ((rc = LoadKeys(k, snap, keys)) != ERROR_SUCCESS) return rc;
  if (keys.empty() && !k.path.empty()) return ERROR_KEY_DELETED;
  out.clear();
  for (const RegistryKey* key : keys) {
    for (const RegistryValue& v : key->values) {
      bool shadowed = false;
      // Names are compared folded. If the user's key has A and the machine's has B and a name that
      // folds like A, the list is A, B, with the user's data for A.
      for (const RegistryValue& seen : out) shadowed = shadowed || Fold(seen.name) == Fold(v.name);
      if (!shadowed) out.push_back(v);
    }
  }
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Data and names handed to the caller.

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Low byte first: the unit 0x20AC becomes AC 20. WideFromBytes reads the same order.
std::vector<BYTE> WideBytes(const std::u16string& s) {
  std::vector<BYTE> out;
  for (char16_t u : s) {
    out.push_back(static_cast<BYTE>(u & 0xFF));
    out.push_back(static_cast<BYTE>(u >> 8));
  }
  return out;
}

std::u16string WideFromBytes(const std::vector<BYTE>& data) {
  std::u16string out;
  // An odd last byte is dropped: five bytes give two units, since at i = 4 the test 5 < 5 fails.
  for (size_t i = 0; i + 1 < data.size(); i += 2) out.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  return out;
}

// String data in the ANSI code page for the A functions.
void ToAnsiData(RegistryValue& v) {
  // Other types pass through byte for byte. For strings the size changes with the data, so this
  // must run before DeliverData reports it.
  if (!IsStringType(v.type)) return;
  std::string narrow = platform::WideToMultiByte(CP_ACP, WideFromBytes(v.data));
  v.data.assign(narrow.begin(), narrow.end());
}

// With neither data nor size pointer, only the type is reported. The type is written before the
// size is tested, so it is set even when the result is ERROR_MORE_DATA.
LONG DeliverData(const RegistryValue& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  if (lpType) *lpType = v.type;
  if (!lpcbData) return ERROR_SUCCESS;
  DWORD size = static_cast<DWORD>(v.data.size());
  // A size query: the caller learns the size, allocates and calls again.
  if (!lpData) {
    *lpcbData = size;
    return ERROR_SUCCESS;
  }
  // Ten bytes into a buffer of eight: the count becomes 10 and the buffer is left untouched, with
  // no partial copy.
  if (*lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (size) std::memcpy(lpData, v.data.data(), size);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

// A name into a buffer of *cch characters with its terminator; *cch becomes the length.
template <typename C>
LONG DeliverName(const std::basic_string<C>& name, C* out, LPDWORD cch) {
  if (!out || !cch) return ERROR_INVALID_PARAMETER;
  // Equality fails too, as the terminator needs a place: a name of 5 needs *cch of at least 6 and
  // sets it to 5. On failure *cch keeps its value, so the needed length is not reported.
  if (name.size() >= *cch) return ERROR_MORE_DATA;
  std::memcpy(out, name.data(), name.size() * sizeof(C));
  out[name.size()] = C(0);
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Reports an empty class and a zero time. The class buffer is written only when its count leaves
// room for the terminator; the time is cleared as the two DWORDs of a FILETIME.
template <typename C>
void ClearClassAndTime(C* lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = C(0);
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) std::memset(static_cast<void*>(lpftLastWriteTime), 0, 2 * sizeof(DWORD));
}

std::string Ansi(const Name& s) { return platform::WideToMultiByte(CP_ACP, s); }

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenKey(hKey, Wide(lpSubKey), samDesired, phkResult);
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenKey(hKey, Wide(lpSubKey), samDesired, phkResult);
}

// The unnamed parameters, among them the class, options and security attributes, have no effect.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  return CreateKey(hKey, Wide(lpSubKey), samDesired, phkResult, lpdwDisposition);
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                        PHKEY phkResult, LPDWORD lpdwDisposition) {
  return CreateKey(hKey, Wide(lpSubKey), samDesired, phkResult, lpdwDisposition);
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  // Checked before any file is read; DeliverData repeats the pointer test for its other callers.
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  RegistryValue v;
  LONG rc = ReadValue(hKey, Wide(lpValueName).value_or(Name()), v);
  return rc != ERROR_SUCCESS ? rc : DeliverData(v, lpType, lpData, lpcbData);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  RegistryValue v;
  LONG rc = ReadValue(hKey, Wide(lpValueName).value_or(Name()), v);
  if (rc != ERROR_SUCCESS) return rc;
  // Converted before delivery, so the size reported, even by a pure size query, counts narrow
  // bytes.
  ToAnsiData(v);
  return DeliverData(v, lpType, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  // Null data with a zero count gives an empty range, so a value without data can be stored.
  std::vector<BYTE> data(lpData, lpData + (lpData ? cbData : 0));
  return WriteValue(hKey, Wide(lpValueName).value_or(Name()), dwType, std::move(data));
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> data(lpData, lpData + (lpData ? cbData : 0));
  // Stored strings are UTF-16 whichever function wrote them. In a code page that contains ASCII,
  // the two bytes of "Hi" are stored as 48 00 69 00.
  if (IsStringType(dwType)) {
    std::string narrow(data.begin(), data.end());
    data = WideBytes(platform::MultiByteToWide(CP_ACP, narrow));
  }
  return WriteValue(hKey, Wide(lpValueName).value_or(Name()), dwType, std::move(data));
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return RemoveKey(hKey, Wide(lpSubKey), false); }
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) { return RemoveKey(hKey, Wide(lpSubKey), false); }
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) { return RemoveKey(hKey, Wide(lpSubKey), true); }
LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) { return RemoveKey(hKey, Wide(lpSubKey), true); }

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return RemoveValue(hKey, Wide(lpValueName).value_or(Name()));
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return RemoveValue(hKey, Wide(lpValueName).value_or(Name()));
}

// The list is rebuilt on each call, so an index holds only while the keys stay the same. With A,
// B, C, deleting A makes B index 0, and a caller that counts up while deleting would skip it.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  std::vector<Name> names;
  LONG rc = ListSubkeys(hKey, names);
  if (rc != ERROR_SUCCESS) return rc;
  if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
  rc = DeliverName(names[dwIndex], lpName, lpcchName);
  if (rc == ERROR_SUCCESS) ClearClassAndTime(lpClass, lpcchClass, lpftLastWriteTime);
  return rc;
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  std::vector<Name> names;
  LONG rc = ListSubkeys(hKey, names);
  if (rc != ERROR_SUCCESS) return rc;
  if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
  // The room needed is measured on the converted name, which can be longer in bytes than in UTF-16
  // units.
  rc = DeliverName(Ansi(names[dwIndex]), lpName, lpcchName);
  if (rc == ERROR_SUCCESS) ClearClassAndTime(lpClass, lpcchClass, lpftLastWriteTime);
  return rc;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved || !lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::vector<RegistryValue> values;
  LONG rc = ListValues(hKey, values);
  if (rc != ERROR_SUCCESS) return rc;
  if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
  // The name goes first. If it fits but the data does not, the result is ERROR_MORE_DATA with
  // *lpcchValueName already cut to the name's length, so a caller must restore that count before
  // retrying.
  rc = DeliverName(values[dwIndex].name, lpValueName, lpcchValueName);
  return rc != ERROR_SUCCESS ? rc : DeliverData(values[dwIndex], lpType, lpData, lpcbData);
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved || !lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::vector<RegistryValue> values;
  LONG rc = ListValues(hKey, values);
  if (rc != ERROR_SUCCESS) return rc;
  if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
  RegistryValue v = values[dwIndex];
  ToAnsiData(v);
  rc = DeliverName(Ansi(v.name), lpValueName, lpcchValueName);
  return rc != ERROR_SUCCESS ? rc : DeliverData(v, lpType, lpData, lpcbData);
}

LSTATUS RegCloseKey(HKEY hKey) {
  // Closing a predefined key does nothing and leaves any override of it in place.
  if (FindPredefined(hKey)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(g_handleMutex);
  return g_handles.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegOverridePredefKey(HKEY hKey, HKEY hNewHKey) {
  if (!FindPredefined(hKey)) return ERROR_INVALID_HANDLE;
  KeyRef target;
  if (hNewHKey) {
    // Done before the lock is taken, because Resolve locks the same non-recursive mutex. The
    // override stores the resolved copy, so hNewHKey may be closed afterwards.
    LONG rc = Resolve(hNewHKey, target);
    if (rc != ERROR_SUCCESS) return rc;
    target.access = KEY_ALL_ACCESS;
  }
  std::lock_guard<std::mutex> lock(g_handleMutex);
  // A null hNewHKey restores the default meaning; erasing an override that was not set still
  // succeeds.
  if (hNewHKey) g_overrides[reinterpret_cast<uintptr_t>(hKey)] = target;
  else g_overrides.erase(reinterpret_cast<uintptr_t>(hKey));
  return ERROR_SUCCESS;
}
