// Certificate stores: memory stores and system stores kept as folders of DER files.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include "crypt_handles.h"
#include "crypt_internal.h"
#include "software_key_provider.h"
#include "platform/codepage.h"
#include "platform/crypt_store.h"

namespace platform_crypt {

namespace {

// Keeps certificate stores as lists of certificate and CRL contexts, with a registry of live
// stores against which handles are checked. A store with a folder also mirrors its certificates on
// disk, as a .cer file with the DER bytes and a .prop file with the properties. Opening such a
// store reads the folder once; adding, changing or deleting a certificate then updates the files.
// Searches walk the member list from the context returned last and take over the caller's
// reference to it. CRLs are held in memory only. Store lists and counts are used under the global
// lock.
std::unordered_set<StoreImpl*>& StoreRegistry() {
  // Allocated once and never deleted, so the set stays usable while other static objects are being
  // destroyed at exit.
  static auto* registry = new std::unordered_set<StoreImpl*>();
  return *registry;
}

// Runs when the last reference goes. The registry entry is removed first, so LookupStore refuses
// the handle from then on.
void DestroyStore(StoreImpl* store) {
  StoreRegistry().erase(store);
  // No outside reference is left: every member holds only its membership.
  for (CertCtx* cert : store->certs) {
    // Cleared before the membership is dropped, so that nothing done there can follow the pointer
    // to a store whose count is already zero.
    cert->store = nullptr;
    DropCertMembership(cert);
  }
  for (CrlCtx* crl : store->crls) {
    crl->store = nullptr;
    DropCrlMembership(crl);
  }
  delete store;
}

// False means the file could not be opened; an empty file gives true and no bytes.
bool ReadFile(const std::string& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Writes a .tmp file beside the target and renames it over the target, so a reader finds either
// the old content or the new. A failed write leaves the target as it was.
bool WriteFile(const std::string& path, const Bytes& data, mode_t mode) {
  std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take fewer bytes than it was given, so the loop goes on from where it stopped.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return ::rename(temp.c_str(), path.c_str()) == 0;
}

// Creates every prefix of the path in turn: "/a/b" makes "/a", then "/a/b". The search starts at
// pos + 1, which skips the leading slash, and a folder that already exists is no error.
bool MakeFolders(const std::string& path) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Each record is the id, the length and then the bytes, so a property of 3 bytes takes 8 + 3 = 11.
// The numbers are in the machine's own byte order, and DecodeProps must keep to the same layout.
Bytes EncodeProps(const std::map<DWORD, Bytes>& props) {
  Bytes out;
  for (const auto& p : props) {
    DWORD head[2] = {p.first, static_cast<DWORD>(p.second.size())};
    const BYTE* h = reinterpret_cast<const BYTE*>(head);
    out.insert(out.end(), h, h + sizeof(head));
    out.insert(out.end(), p.second.begin(), p.second.end());
  }
  return out;
}

// Stops at the first record that does not fit and keeps those before it, so a file cut short loses
// only its tail.
std::map<DWORD, Bytes> DecodeProps(const Bytes& data) {
  std::map<DWORD, Bytes> props;
  size_t pos = 0;
  while (pos + 8 <= data.size()) {
    DWORD head[2];
    std::memcpy(head, data.data() + pos, sizeof(head));
    pos += 8;
    // pos is never beyond the end here, so the subtraction cannot wrap, whereas a sum with a
    // damaged length might.
    if (head[1] > data.size() - pos) break;
    props[head[0]] = Bytes(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + head[1]));
    pos += head[1];
  }
  return props;
}

// The name depends on the encoded certificate alone, so PersistCert and UnpersistCert arrive at
// the same files, and saving again overwrites instead of adding a second pair.
std::string CertFileBase(const CertCtx* cert) {
  return HexUpper(cert->data->sha1.data(), cert->data->sha1.size());
}

void LoadSystemStore(StoreImpl* store) {
  DIR* dir = ::opendir(store->folder.c_str());
  // A folder that cannot be opened gives an empty store; a read-only open of a store that does not
  // exist ends up here.
  if (!dir) return;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    // The suffix test also passes over .prop files and any .tmp file left by WriteFile.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cer") == 0) names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting gives the members, and so every enumeration, the same order
  // at each open.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    Bytes der;
    // A file that cannot be read or parsed is skipped, so one bad entry does not keep the rest of
    // the store from loading.
    if (!ReadFile(store->folder + "/" + name, &der)) continue;
    DWORD error = 0;
    auto data = ParseCertificate(der.data(), static_cast<DWORD>(der.size()), &error);
    if (!data) continue;
    CertCtx* cert = NewCertCtx(data, store);
    Bytes props;
    if (ReadFile(store->folder + "/" + name.substr(0, name.size() - 4) + ".prop", &props)) {
      // Assigned straight to the map, not through CertSetCertificateContextProperty, which would
      // write the files again while they are being loaded.
      cert->props = DecodeProps(props);
    }
  }
}

bool SameCert(const CertCtx* a, const CertCtx* b) { return a->data->encoded == b->data->encoded; }

// CERT_STORE_ADD_ALWAYS can leave several members with the same encoding; the first of them is
// returned.
CertCtx* FindExisting(StoreImpl* store, const CertCtx* cert) {
  for (CertCtx* member : store->certs) {
    if (SameCert(member, cert)) return member;
  }
  return nullptr;
}

void UnpersistCert(CertCtx* cert) {
  // A memory store has an empty folder and so has no files to remove.
  if (!cert->store || cert->store->folder.empty()) return;
  std::string base = cert->store->folder + "/" + CertFileBase(cert);
  ::unlink((base + ".cer").c_str());
  ::unlink((base + ".prop").c_str());
}

// Takes the context off the list before its membership is dropped, since that may free it. Files
// are left alone: a replacement has the same encoding, hence the same file names, and PersistCert
// overwrites them.
void RemoveMember(CertCtx* cert) {
  StoreImpl* store = cert->store;
  auto it = std::find(store->certs.begin(), store->certs.end(), cert);
  if (it != store->certs.end()) store->certs.erase(it);
  // The store pointer stays for the outside references, which still count on the store.
  DropCertMembership(cert);
}

// Both texts are upcased unit by unit and then compared as plain substrings. An empty search text
// matches every name.
bool ContainsNoCase(const std::u16string& text, const std::u16string& part) {
  if (part.empty()) return true;
  std::u16string a, b;
  for (char16_t c : text) a.push_back(platform::UpcaseUnit(c));
  for (char16_t c : part) b.push_back(platform::UpcaseUnit(c));
  return a.find(b) != std::u16string::npos;
}

bool HashMatches(const CertCtx* cert, const void* para, bool md5) {
  const auto* blob = static_cast<const CRYPT_HASH_BLOB*>(para);
  if (!blob || !blob->pbData) return false;
  Bytes hash;
  if (md5) {
    hash.resize(MD5_DIGEST_LENGTH);
    EVP_Digest(cert->data->encoded.data(), cert->data->encoded.size(), hash.data(), nullptr, EVP_md5(), nullptr);
  } else {
    hash = cert->data->sha1;
  }
  // The sizes are compared first, so memcmp never reads past a caller's hash that is too short,
  // such as 16 bytes against a SHA-1 of 20.
  return blob->cbData == hash.size() && std::memcmp(blob->pbData, hash.data(), hash.size()) == 0;
}

// A find type holds the comparison in its high bits and, for names, the choice of name in the low
// 16. CERT_FIND_SUBJECT_STR_W is 0x80007: shifted by 16 it gives 8, the wide text comparison, and
// the low part 7 selects the subject. What para points to depends on the comparison.
bool Matches(CertCtx* cert, DWORD findType, const void* para) {
  const CERT_INFO& info = cert->data->info;
  DWORD compare = findType >> CERT_COMPARE_SHIFT;
  DWORD infoFlag = findType & 0xFFFF;
  // Any low part other than the issuer flag selects the subject.
  const CERT_NAME_BLOB& name = infoFlag == CERT_INFO_ISSUER_FLAG ? info.Issuer : info.Subject;
  switch (compare) {
    case CERT_COMPARE_ANY:
      return true;
    case CERT_COMPARE_SHA1_HASH:
      return HashMatches(cert, para, false);
    case CERT_COMPARE_MD5_HASH:
      return HashMatches(cert, para, true);
    case CERT_COMPARE_NAME:
      return para && CertCompareCertificateName(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&name),
                                                static_cast<PCERT_NAME_BLOB>(const_cast<void*>(para)));
    case CERT_COMPARE_NAME_STR_W:
    case CERT_COMPARE_NAME_STR_A: {
      if (!para) return false;
      std::u16string wanted = compare == CERT_COMPARE_NAME_STR_W
                                  ? std::u16string(static_cast<LPCWSTR>(para))
                                  : platform::MultiByteToWide(CP_ACP, static_cast<LPCSTR>(para));
      return ContainsNoCase(NameToString(name.pbData, name.cbData, CERT_SIMPLE_NAME_STR), wanted);
    }
    case CERT_COMPARE_PROPERTY:
      // Looks at stored properties only; a hash that could be computed on request does not count
      // as present.
      return para && cert->props.count(*static_cast<const DWORD*>(para)) != 0;
    case CERT_COMPARE_KEY_SPEC: {
      // The key spec is read out of the provider info, so a certificate without that property does
      // not match.
      auto it = cert->props.find(CERT_KEY_PROV_INFO_PROP_ID);
      DWORD keySpec = 0;
      return para && it != cert->props.end() &&
             DecodeKeyProvInfo(it->second, nullptr, nullptr, nullptr, nullptr, &keySpec) &&
             keySpec == *static_cast<const DWORD*>(para);
    }
    case CERT_COMPARE_PUBLIC_KEY:
      return para && CertComparePublicKeyInfo(X509_ASN_ENCODING, const_cast<PCERT_PUBLIC_KEY_INFO>(
                                                                     &info.SubjectPublicKeyInfo),
                                              static_cast<PCERT_PUBLIC_KEY_INFO>(const_cast<void*>(para)));
    case CERT_COMPARE_SUBJECT_CERT:
      return para && MatchesCertId(*cert->data, *static_cast<const CERT_INFO*>(para));
    case CERT_COMPARE_ISSUER_OF: {
      // para is the certificate whose issuer is wanted. Names alone decide here; no signature is
      // checked.
      CertCtx* subject = LookupCert(static_cast<PCCERT_CONTEXT>(para));
      return subject && CertCompareCertificateName(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&info.Subject),
                                                   &subject->data->info.Issuer);
    }
    case CERT_COMPARE_EXISTING: {
      CertCtx* other = LookupCert(static_cast<PCCERT_CONTEXT>(para));
      return other && SameCert(cert, other);
    }
    default:
      return false;
  }
}

// Lets the search report an unsupported type as E_INVALIDARG and not as a certificate that was not
// found. The cases must mirror those in Matches: one added only there would be refused before
// Matches runs.
bool KnownFindType(DWORD findType) {
  switch (findType >> CERT_COMPARE_SHIFT) {
    case CERT_COMPARE_ANY:
    case CERT_COMPARE_SHA1_HASH:
    case CERT_COMPARE_MD5_HASH:
    case CERT_COMPARE_NAME:
    case CERT_COMPARE_NAME_STR_W:
    case CERT_COMPARE_NAME_STR_A:
    case CERT_COMPARE_PROPERTY:
    case CERT_COMPARE_KEY_SPEC:
    case CERT_COMPARE_PUBLIC_KEY:
    case CERT_COMPARE_SUBJECT_CERT:
    case CERT_COMPARE_ISSUER_OF:
    case CERT_COMPARE_EXISTING:
      return true;
    default:
      return false;
  }
}

// Position after prev in the store (0 for none); -1 when prev is not a member.
long NextIndex(StoreImpl* store, PCCERT_CONTEXT prev) {
  if (!prev) return 0;
  CertCtx* cert = LookupCert(prev);
  if (!cert) return -1;
  // Compares pointers, not encodings, so that two members with the same bytes keep their own
  // positions and a search moves past both. A context at index 2 gives 3.
  auto it = std::find(store->certs.begin(), store->certs.end(), cert);
  if (it == store->certs.end()) return -1;
  return static_cast<long>(it - store->certs.begin()) + 1;
}

}  // namespace

StoreImpl* LookupStore(HCERTSTORE store) {
  auto* impl = static_cast<StoreImpl*>(store);
  // The pointer is only looked up, not followed, until the registry knows it, so a null or closed
  // handle gives null.
  return StoreRegistry().count(impl) ? impl : nullptr;
}

StoreImpl* NewMemoryStore() {
  auto* store = new StoreImpl();
  // This one reference belongs to the caller, who gives it back with ReleaseStoreRef or
  // CertCloseStore.
  store->refs = 1;
  StoreRegistry().insert(store);
  return store;
}

void ReleaseStoreRef(StoreImpl* store) {
  // The store may be gone after this, so callers must not touch it again.
  if (--store->refs == 0) DestroyStore(store);
}

void PersistCert(CertCtx* cert) {
  // The member check matters because a removed certificate keeps its store pointer; without it,
  // setting a property on such a context would bring its files back.
  if (!cert->member || !cert->store || cert->store->folder.empty()) return;
  // A certificate saved with an imported key keeps its key: the key is saved too.
  if (cert->heldKey) BuiltInProvider()->Persist(cert->heldKey);
  std::string base = cert->store->folder + "/" + CertFileBase(cert);
  WriteFile(base + ".cer", cert->data->encoded, 0644);
  // With no properties left the old .prop file has to go, or the next load would restore them.
  if (cert->props.empty()) {
    ::unlink((base + ".prop").c_str());
  } else {
    WriteFile(base + ".prop", EncodeProps(cert->props), 0600);
  }
}

// Returns a store with one reference, or null with *error set. Every open builds its own list from
// the folder, so a store that is already open does not see what is added through another handle.
StoreImpl* OpenSystemStore(const std::u16string& name, DWORD flags, DWORD* error) {
  std::string location;
  switch (flags & CERT_SYSTEM_STORE_LOCATION_MASK) {
    case CERT_SYSTEM_STORE_CURRENT_USER:
    // Flags without a location mean the current user.
    case 0:
      location = "CurrentUser";
      break;
    case CERT_SYSTEM_STORE_LOCAL_MACHINE:
      location = "LocalMachine";
      break;
    default:
      *error = E_INVALIDARG;
      return nullptr;
  }
  std::u16string upper;
  // Upcased so that "My" and "MY" reach the same folder on a file system that tells case apart.
  for (char16_t c : name) upper.push_back(platform::UpcaseUnit(c));
  std::string folderName = Utf16ToUtf8(upper);
  // The name becomes a single path component, so names that would lead to another folder are
  // refused.
  if (folderName.empty() || folderName.find('/') != std::string::npos || folderName == "." || folderName == "..") {
    *error = E_INVALIDARG;
    return nullptr;
  }
  std::string folder = ConfigRoot() + "/crypt/stores/" + location + "/" + folderName;
  struct stat st;
  bool exists = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // Handled before the other flags, as deleting never opens the store. Success is a null return
  // with *error at 0, so callers must look at the error to tell it from a failure.
  if (flags & CERT_STORE_DELETE_FLAG) {
    if (!exists) {
      *error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir) {
      while (struct dirent* entry = ::readdir(dir)) {
        std::string entryName = entry->d_name;
        // rmdir removes only an empty folder, so the files are unlinked first.
        if (entryName != "." && entryName != "..") ::unlink((folder + "/" + entryName).c_str());
      }
      ::closedir(dir);
    }
    ::rmdir(folder.c_str());
    *error = 0;
    return nullptr;
  }
  if (!exists && (flags & CERT_STORE_OPEN_EXISTING_FLAG)) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (exists && (flags & CERT_STORE_CREATE_NEW_FLAG)) {
    *error = ERROR_FILE_EXISTS;
    return nullptr;
  }
  // A read-only open does not create the folder; the store is simply empty.
  if (!exists && !(flags & CERT_STORE_READONLY_FLAG) && !MakeFolders(folder)) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  StoreImpl* store = NewMemoryStore();
  // LoadSystemStore reads from this folder, so it must be set first. The read-only flag does not
  // hinder loading, because only the exported add and delete calls look at it.
  store->folder = folder;
  store->readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
  LoadSystemStore(store);
  return store;
}

}  // namespace platform_crypt

using namespace platform_crypt;

HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv,
                         DWORD dwFlags, const void* pvPara) {
  (void)hCryptProv;
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  uintptr_t number = reinterpret_cast<uintptr_t>(lpszStoreProvider);
  // The provider is either a small number cast to a pointer or a real string. Values below 0x10000
  // are taken as numbers, so strcasecmp is never handed one.
  bool isNumber = number < 0x10000;
  auto named = [&](const char* name) { return !isNumber && strcasecmp(lpszStoreProvider, name) == 0; };
  if (lpszStoreProvider == CERT_STORE_PROV_MEMORY || named(sz_CERT_STORE_PROV_MEMORY)) {
    StoreImpl* store = NewMemoryStore();
    store->readOnly = (dwFlags & CERT_STORE_READONLY_FLAG) != 0;
    return store;
  }
  if (lpszStoreProvider == CERT_STORE_PROV_SYSTEM_W || lpszStoreProvider == CERT_STORE_PROV_SYSTEM_A ||
      named(sz_CERT_STORE_PROV_SYSTEM)) {
    if (!pvPara) return FailWith<HCERTSTORE>(E_INVALIDARG, nullptr);
    // Only the numeric ANSI provider passes a narrow name; the provider given by its text name
    // takes a wide one, like the numeric wide provider.
    std::u16string name = lpszStoreProvider == CERT_STORE_PROV_SYSTEM_A
                              ? platform::MultiByteToWide(CP_ACP, static_cast<LPCSTR>(pvPara))
                              : std::u16string(static_cast<LPCWSTR>(pvPara));
    DWORD error = 0;
    StoreImpl* store = OpenSystemStore(name, dwFlags, &error);
    if (!store) return FailWith<HCERTSTORE>(error, nullptr);
    return store;
  }
  if (lpszStoreProvider == CERT_STORE_PROV_PKCS7 || named(sz_CERT_STORE_PROV_PKCS7)) {
    const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvPara);
    // Only the PKCS #7 bit is required, so callers may combine it with others such as
    // X509_ASN_ENCODING.
    if (!blob || !(dwEncodingType & PKCS_7_ASN_ENCODING)) return FailWith<HCERTSTORE>(E_INVALIDARG, nullptr);
    return StoreFromPkcs7(blob->pbData, blob->cbData);
  }
  return FailWith<HCERTSTORE>(ERROR_FILE_NOT_FOUND, nullptr);
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol) {
  // No open flags are passed, so a store that does not exist yet is created.
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, hProv, CERT_SYSTEM_STORE_CURRENT_USER, szSubsystemProtocol);
}

HCERTSTORE CertDuplicateStore(HCERTSTORE hCertStore) {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  StoreImpl* store = LookupStore(hCertStore);
  if (!store) return FailWith<HCERTSTORE>(ERROR_INVALID_HANDLE, nullptr);
  // The same store is returned, so every duplicate needs its own CertCloseStore.
  ++store->refs;
  return store;
}

// CERT_CLOSE_STORE_FORCE_FLAG does not free contexts still referenced: they stay valid until freed.
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
  if (!hCertStore) return TRUE;
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  StoreImpl* store = LookupStore(hCertStore);
  if (!store) return Fail(ERROR_INVALID_HANDLE);
  // Read before the release, since the store may be deleted by it. With 2 references the close
  // still gives one up, and the check flag then only reports that another remains.
  bool pending = store->refs > 1;
  ReleaseStoreRef(store);
  if (pending && (dwFlags & CERT_CLOSE_STORE_CHECK_FLAG)) return Fail(CRYPT_E_PENDING_CLOSE);
  return TRUE;
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                          DWORD dwFindType, const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext) {
  (void)dwCertEncodingType;
  (void)dwFindFlags;
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  StoreImpl* store = LookupStore(hCertStore);
  if (!store) return FailWith<PCCERT_CONTEXT>(ERROR_INVALID_HANDLE, nullptr);
  // The position is taken before the previous context is freed, because freeing may destroy it.
  // The caller must not free that context again.
  long start = NextIndex(store, pPrevCertContext);
  if (pPrevCertContext) CertFreeCertificateContext(pPrevCertContext);
  if (!KnownFindType(dwFindType)) return FailWith<PCCERT_CONTEXT>(E_INVALIDARG, nullptr);
  // A previous context that is no longer a member ends the search; starting over could make a
  // caller's loop endless.
  if (start < 0) return FailWith<PCCERT_CONTEXT>(CRYPT_E_NOT_FOUND, nullptr);
  for (size_t i = static_cast<size_t>(start); i < store->certs.size(); ++i) {
    // The returned context carries a reference that the caller frees or hands back as the previous
    // context.
    if (Matches(store->certs[i], dwFindType, pvFindPara)) return AddCertRef(store->certs[i]);
  }
  return FailWith<PCCERT_CONTEXT>(CRYPT_E_NOT_FOUND, nullptr);
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
  return CertFindCertificateInStore(hCertStore, 0, 0, CERT_FIND_ANY, nullptr, pPrevCertContext);
}

BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext) {
  if (ppStoreContext) *ppStoreContext = nullptr;
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  StoreImpl* store = LookupStore(hCertStore);
  if (!store) return Fail(ERROR_INVALID_HANDLE);
  CertCtx* source = LookupCert(pCertContext);
  if (!source) return Fail(E_INVALIDARG);
  if (dwAddDisposition < CERT_STORE_ADD_NEW || dwAddDisposition > CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES) {
    return Fail(E_INVALIDARG);
  }
  if (store->readOnly) return Fail(E_ACCESSDENIED);
  CertCtx* existing = FindExisting(store, source);
  // The source is already the member found here, so it is returned whatever the disposition says;
  // replacing it would remove the very context being added.
  if (existing == source) {
    if (ppStoreContext) *ppStoreContext = AddCertRef(existing);
    return TRUE;
  }
  // Starts as the source's properties; the inherit case below adds to this copy, so the source
  // itself is not changed.
  std::map<DWORD, Bytes> props = source->props;
  if (existing) {
    switch (dwAddDisposition) {
      case CERT_STORE_ADD_NEW:
      case CERT_STORE_ADD_NEWER:
      case CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES:
        // The encodings are equal, so the source cannot be newer. The call fails, yet the existing
        // member is handed out with a reference the caller must free.
        if (ppStoreContext) *ppStoreContext = AddCertRef(existing);
        return Fail(CRYPT_E_EXISTS);
      case CERT_STORE_ADD_USE_EXISTING:
        // insert does not overwrite, so the existing member keeps its values and only gains
        // missing ones: with 2 set here and 2 and 11 in the source, only 11 is copied.
        for (const auto& p : source->props) existing->props.insert(p);
        if (!existing->heldKey) existing->heldKey = source->heldKey;
        PersistCert(existing);
        if (ppStoreContext) *ppStoreContext = AddCertRef(existing);
        return TRUE;
      case CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES:
        // Here the source's values win and the old member's fill the gaps. They must be merged
        // before RemoveMember, which may free the old context.
        for (const auto& p : existing->props) props.insert(p);
        RemoveMember(existing);
        break;
      case CERT_STORE_ADD_REPLACE_EXISTING:
        RemoveMember(existing);
        break;
      default:  // CERT_STORE_ADD_ALWAYS keeps both
        break;
    }
  }
  // The store gets a context of its own, so one certificate can be in several stores with
  // different properties.
  CertCtx* added = NewCertCtx(source->data, store);
  added->props = props;
  // Must be set before PersistCert, which saves the held key along with the certificate.
  added->heldKey = source->heldKey;
  PersistCert(added);
  if (ppStoreContext) *ppStoreContext = AddCertRef(added);
  return TRUE;
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                      DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext) {
  if (ppCertContext) *ppCertContext = nullptr;
  PCCERT_CONTEXT cert = CertCreateCertificateContext(dwCertEncodingType, pbCertEncoded, cbCertEncoded);
  if (!cert) return FALSE;
  BOOL ok = CertAddCertificateContextToStore(hCertStore, cert, dwAddDisposition, ppCertContext);
  // Freeing the temporary context may change the last error, so the result of the add is kept and
  // put back.
  DWORD error = GetLastError();
  CertFreeCertificateContext(cert);
  SetLastError(error);
  return ok;
}

// Once the context is recognised, the caller's reference is used up on every path, also when a
// read-only store refuses the deletion.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  CertCtx* cert = LookupCert(pCertContext);
  if (!cert) return Fail(E_INVALIDARG);
  // A context that is no longer in a store has nothing to delete; its reference is released and
  // the call succeeds.
  if (cert->member && cert->store) {
    if (cert->store->readOnly) {
      ReleaseCertRef(cert);
      return Fail(E_ACCESSDENIED);
    }
    UnpersistCert(cert);
    RemoveMember(cert);
  }
  ReleaseCertRef(cert);
  return TRUE;
}

BOOL CertAddCRLContextToStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pCrlContext, DWORD dwAddDisposition,
                              PCCRL_CONTEXT* ppStoreContext) {
  (void)dwAddDisposition;
  if (ppStoreContext) *ppStoreContext = nullptr;
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  StoreImpl* store = LookupStore(hCertStore);
  if (!store) return Fail(ERROR_INVALID_HANDLE);
  CrlCtx* source = LookupCrl(pCrlContext);
  if (!source) return Fail(E_INVALIDARG);
  if (store->readOnly) return Fail(E_ACCESSDENIED);
  for (CrlCtx* member : store->crls) {
    // Equal encodings are never added twice. The member is handed out either way, and only
    // CERT_STORE_ADD_NEW reports it as an error.
    if (member->data->encoded == source->data->encoded) {
      if (ppStoreContext) *ppStoreContext = AddCrlRef(member);
      return dwAddDisposition == CERT_STORE_ADD_NEW ? Fail(CRYPT_E_EXISTS) : TRUE;
    }
  }
  CrlCtx* added = NewCrlCtx(source->data, store);
  if (ppStoreContext) *ppStoreContext = AddCrlRef(added);
  return TRUE;
}

PCCRL_CONTEXT CertEnumCRLsInStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pPrevCrlContext) {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  StoreImpl* store = LookupStore(hCertStore);
  if (!store) return FailWith<PCCRL_CONTEXT>(ERROR_INVALID_HANDLE, nullptr);
  size_t start = 0;
  if (pPrevCrlContext) {
    CrlCtx* prev = LookupCrl(pPrevCrlContext);
    auto it = std::find(store->crls.begin(), store->crls.end(), prev);
    // A previous context that is not in the list starts at the end, which finishes the
    // enumeration. The index is worked out before the free, as in the certificate search.
    start = it == store->crls.end() ? store->crls.size() : static_cast<size_t>(it - store->crls.begin()) + 1;
    CertFreeCRLContext(pPrevCrlContext);
  }
  if (start < store->crls.size()) return AddCrlRef(store->crls[start]);
  return FailWith<PCCRL_CONTEXT>(CRYPT_E_NOT_FOUND, nullptr);
}
