// Provider contexts: acquiring containers, their parameters, random bytes and certificate keys.
#include <openssl/rand.h>

#include <atomic>

#include "crypt_handles.h"
#include "platform/codepage.h"
#include "software_key_provider.h"

namespace platform_crypt {

namespace {

// One counter feeds the provider, key and hash tables alike, so handles of different kinds do not
// share a value: the first is 0x10000 and the next 0x10010, whichever table asks. Starting above
// zero leaves 0 free to mean no handle.
std::atomic<ULONG_PTR> g_nextHandle{0x10000};

// Maps handle values to shared objects under its own mutex. Find hands out a shared_ptr copy, so
// an object in use by one thread stays alive even if another thread removes its handle meanwhile.
template <typename T>
struct Table {
  std::mutex mutex;
  std::map<ULONG_PTR, std::shared_ptr<T>> items;

  ULONG_PTR Add(std::shared_ptr<T> item) {
    std::lock_guard<std::mutex> lock(mutex);
    ULONG_PTR handle = g_nextHandle.fetch_add(0x10);
    items[handle] = std::move(item);
    return handle;
  }
  std::shared_ptr<T> Find(ULONG_PTR handle) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = items.find(handle);
    return it == items.end() ? nullptr : it->second;
  }
  bool Remove(ULONG_PTR handle) {
    // Declared before the lock so that it is destroyed after the mutex is released. If it holds
    // the last reference, the object's destructor runs outside the lock and can use this table
    // without deadlocking.
    std::shared_ptr<T> removed;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = items.find(handle);
    if (it == items.end()) return false;
    removed = it->second;
    items.erase(it);
    return true;
  }
};

// The table is created on first use and not destroyed at exit, so lookups still work during static
// destruction. The key and hash tables follow the same pattern.
Table<ProvHandle>& Provs() {
  static auto* table = new Table<ProvHandle>();
  return *table;
}
Table<KeyHandle>& Keys() {
  static auto* table = new Table<KeyHandle>();
  return *table;
}
Table<HashHandle>& Hashes() {
  static auto* table = new Table<HashHandle>();
  return *table;
}

// An unset or empty USER gives "Default", so the result is not an empty container name.
std::u16string DefaultContainerName() {
  const char* user = std::getenv("USER");
  return Utf8ToUtf16(user && *user ? user : "Default");
}

std::string Narrow(const std::u16string& text) { return platform::WideToMultiByte(CP_ACP, text); }

// Counts the terminating NUL in the size, so the name "abc" takes 4 bytes.
BOOL CopyNarrow(const std::string& text, BYTE* out, DWORD* size) {
  return CopyOut(text.c_str(), text.size() + 1, out, size);
}

}  // namespace

HCRYPTPROV AddProv(std::shared_ptr<ProvHandle> prov) { return Provs().Add(std::move(prov)); }
std::shared_ptr<ProvHandle> FindProv(HCRYPTPROV handle) { return Provs().Find(handle); }
bool RemoveProv(HCRYPTPROV handle) { return Provs().Remove(handle); }
HCRYPTKEY AddKey(std::shared_ptr<KeyHandle> key) { return Keys().Add(std::move(key)); }
std::shared_ptr<KeyHandle> FindKey(HCRYPTKEY handle) { return Keys().Find(handle); }
bool RemoveKey(HCRYPTKEY handle) { return Keys().Remove(handle); }
HCRYPTHASH AddHash(std::shared_ptr<HashHandle> hash) { return Hashes().Add(std::move(hash)); }
std::shared_ptr<HashHandle> FindHash(HCRYPTHASH handle) { return Hashes().Find(handle); }
bool RemoveHash(HCRYPTHASH handle) { return Hashes().Remove(handle); }

// Turns the certificate's key provider property into an opened container. Errors come back as
// codes, which the callers pass to Fail or FailWith, and *prov is written only on success.
DWORD OpenCertContainer(PCCERT_CONTEXT cert, std::shared_ptr<ProvHandle>* prov, DWORD* keySpec) {
  std::u16string container, providerName;
  DWORD provType = 0;
  {
    // The lock covers just the context lookup and the decoding into local strings; the provider is
    // found and opened after it is released.
    std::lock_guard<std::recursive_mutex> lock(GlobalLock());
    CertCtx* context = LookupCert(cert);
    if (!context) return E_INVALIDARG;
    auto it = context->props.find(CERT_KEY_PROV_INFO_PROP_ID);
    if (it == context->props.end() ||
        !DecodeKeyProvInfo(it->second, &container, &providerName, &provType, nullptr, keySpec)) {
      return CRYPT_E_NO_KEY_PROPERTY;
    }
  }
  DWORD registeredType = 0;
  auto provider = FindKeyProviderOfType(providerName, &registeredType);
  if (!provider) return NTE_KEYSET_NOT_DEF;
  auto made = std::make_shared<ProvHandle>();
  made->provider = provider;
  // An empty provider name in the property is recorded as the software provider, so PP_NAME has a
  // name to report.
  made->providerName = providerName.empty() ? std::u16string(SOFTWARE_PROV_W) : providerName;
  made->provType = provType;
  // The false argument is the one that carries CRYPT_NEWKEYSET in CryptAcquireContextW: here an
  // existing container is wanted, not a new one.
  DWORD error = provider->Open(container, false, &made->container);
  if (error) return error;
  *prov = made;
  return 0;
}

// Returns a key reference that the caller must release with EVP_PKEY_free, or null after setting
// the error. *keySpec is written only when a key was found.
EVP_PKEY* CertPrivateKey(PCCERT_CONTEXT cert, DWORD* keySpec) {
  std::shared_ptr<ProvHandle> prov;
  DWORD keySlot = 0;
  DWORD error = OpenCertContainer(cert, &prov, &keySlot);
  if (error) return FailWith<EVP_PKEY*>(error, nullptr);
  EVP_PKEY* key = prov->container->GetKey(keySlot, nullptr);
  if (!key) return FailWith<EVP_PKEY*>(NTE_NO_KEY, nullptr);
  if (keySpec) *keySpec = keySlot;
  return key;
}

}  // namespace platform_crypt

using namespace platform_crypt;

// Checks flags and type before touching any provider, and *phProv stays 0 on every failure.
// Deleting a key set also succeeds with *phProv at 0, since no context is made.
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags) {
  if (!phProv) return Fail(ERROR_INVALID_PARAMETER);
  *phProv = 0;
  const DWORD known = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
  if (dwFlags & ~known) return Fail(NTE_BAD_FLAGS);
  if (dwProvType == 0) return Fail(NTE_BAD_PROV_TYPE);
  DWORD registeredType = 0;
  auto provider = FindKeyProviderOfType(WideOrEmpty(szProvider), &registeredType);
  if (!provider) return Fail(NTE_KEYSET_NOT_DEF);
  // A registered type of 0 accepts whatever type the caller passed; any other value must match it
  // exactly.
  if (registeredType != 0 && registeredType != dwProvType) return Fail(NTE_PROV_TYPE_NO_MATCH);
  std::u16string container = szContainer && *szContainer ? std::u16string(szContainer) : DefaultContainerName();
  if (dwFlags & CRYPT_DELETEKEYSET) {
    DWORD error = provider->Remove(container);
    return error ? Fail(error) : TRUE;
  }
  auto prov = std::make_shared<ProvHandle>();
  prov->provider = provider;
  prov->providerName = szProvider && *szProvider ? std::u16string(szProvider) : std::u16string(SOFTWARE_PROV_W);
  prov->provType = dwProvType;
  // A verify-only context opens no container, so its container pointer stays null and PP_CONTAINER
  // later fails with NTE_BAD_KEYSET.
  if (!(dwFlags & CRYPT_VERIFYCONTEXT)) {
    DWORD error = provider->Open(container, (dwFlags & CRYPT_NEWKEYSET) != 0, &prov->container);
    if (error) return Fail(error);
  }
  *phProv = AddProv(prov);
  return TRUE;
}

// Gives back one reference, the counterpart of CryptContextAddRef. Both change the count under the
// global lock.
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  auto prov = FindProv(hProv);
  if (!prov) return Fail(NTE_BAD_UID);
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  // Removing the handle only ends lookups; the object itself lives until the last shared_ptr to it
  // goes, including the local one here.
  if (--prov->refs <= 0) RemoveProv(hProv);
  return TRUE;
}

BOOL CryptContextAddRef(HCRYPTPROV hProv, DWORD* pdwReserved, DWORD dwFlags) {
  if (pdwReserved || dwFlags) return Fail(ERROR_INVALID_PARAMETER);
  auto prov = FindProv(hProv);
  if (!prov) return Fail(NTE_BAD_UID);
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  ++prov->refs;
  return TRUE;
}

// The container listing keeps its position in the provider object, so all users of one handle
// share a single enumeration.
BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
  auto prov = FindProv(hProv);
  if (!prov) return Fail(NTE_BAD_UID);
  if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);
  switch (dwParam) {
    case PP_ENUMCONTAINERS: {
      // CRYPT_FIRST takes a snapshot of the names and rewinds. Later calls walk that snapshot, so
      // containers added or deleted in between do not shift the position.
      if (dwFlags & CRYPT_FIRST) {
        prov->enumNames.clear();
        for (const std::u16string& name : prov->provider->List()) prov->enumNames.push_back(Narrow(name));
        prov->enumNext = 0;
      }
      // A size query reports room for the longest name and does not advance, so one buffer serves
      // the whole listing: names of 3 and 9 bytes give 10.
      if (!pbData) {
        size_t longest = 0;
        for (const std::string& name : prov->enumNames) longest = std::max(longest, name.size());
        *pdwDataLen = static_cast<DWORD>(longest + 1);
        return TRUE;
      }
      if (prov->enumNext >= prov->enumNames.size()) return Fail(ERROR_NO_MORE_ITEMS);
      // The position moves only after a successful copy, so a call that failed for lack of room
      // can be repeated for the same name.
      if (!CopyNarrow(prov->enumNames[prov->enumNext], pbData, pdwDataLen)) return FALSE;
      ++prov->enumNext;
      return TRUE;
    }
    case PP_NAME:
      return CopyNarrow(Narrow(prov->providerName), pbData, pdwDataLen);
    case PP_CONTAINER:
    case PP_UNIQUE_CONTAINER:
      if (!prov->container) return Fail(NTE_BAD_KEYSET);
      return CopyNarrow(Narrow(prov->container->Name()), pbData, pdwDataLen);
    case PP_PROVTYPE:
      return CopyOut(&prov->provType, sizeof(DWORD), pbData, pdwDataLen);
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

// The handle only has to be live; the bytes come from OpenSSL, not from the provider. A length of
// zero succeeds even with a null buffer.
BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
  if (!FindProv(hProv)) return Fail(NTE_BAD_UID);
  if (dwLen && !pbBuffer) return Fail(ERROR_INVALID_PARAMETER);
  if (dwLen && RAND_bytes(pbBuffer, static_cast<int>(dwLen)) != 1) return Fail(NTE_FAIL);
  return TRUE;
}

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey, DWORD* pdwKeySpec,
                                       BOOL* pfCallerFreeProv) {
  (void)pvParameters;
  if (phCryptProvOrNCryptKey) *phCryptProvOrNCryptKey = 0;
  if (!phCryptProvOrNCryptKey) return Fail(E_INVALIDARG);
  bool cache = (dwFlags & CRYPT_ACQUIRE_CACHE_FLAG) != 0;
  if (cache) {
    std::lock_guard<std::recursive_mutex> lock(GlobalLock());
    CertCtx* context = LookupCert(pCert);
    // The cached handle is looked up again because it may have been released since it was stored;
    // in that case a new one is acquired below.
    if (context && context->cachedProv && FindProv(context->cachedProv)) {
      *phCryptProvOrNCryptKey = context->cachedProv;
      if (pdwKeySpec) *pdwKeySpec = FindProv(context->cachedProv)->keySpec;
      if (pfCallerFreeProv) *pfCallerFreeProv = FALSE;
      return TRUE;
    }
  }
  std::shared_ptr<ProvHandle> prov;
  DWORD keySpec = 0;
  DWORD error = OpenCertContainer(pCert, &prov, &keySpec);
  if (error) return Fail(error);
  // Fetched to prove that the key exists and, on request, to compare it. The caller receives the
  // provider handle, so this reference is freed on each path.
  EVP_PKEY* key = prov->container->GetKey(keySpec, nullptr);
  if (!key) return Fail(NTE_NO_KEY);
  if (dwFlags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG) {
    EVP_PKEY* pub = CertPublicKey(pCert);
    // EVP_PKEY_eq returns 0 or a negative value for keys that differ or cannot be compared, so
    // only 1 counts as a match.
    bool same = pub && EVP_PKEY_eq(key, pub) == 1;
    EVP_PKEY_free(pub);
    if (!same) {
      EVP_PKEY_free(key);
      return Fail(NTE_BAD_PUBLIC_KEY);
    }
  }
  EVP_PKEY_free(key);
  // Stored on the provider so that a later cache hit can report the key spec without decoding the
  // property again.
  prov->keySpec = keySpec;
  HCRYPTPROV handle = AddProv(prov);
  if (cache) {
    // The context keeps the handle and releases it when it is freed.
    std::lock_guard<std::recursive_mutex> lock(GlobalLock());
    // The context is looked up afresh because the lock was not held while the container was
    // opened. Another thread may have cached a handle by then, and that one is removed before
    // being replaced.
    CertCtx* context = LookupCert(pCert);
    if (context) {
      if (context->cachedProv) RemoveProv(context->cachedProv);
      context->cachedProv = handle;
    }
  }
  *phCryptProvOrNCryptKey = handle;
  if (pdwKeySpec) *pdwKeySpec = keySpec;
  if (pfCallerFreeProv) *pfCallerFreeProv = cache ? FALSE : TRUE;
  return TRUE;
}
