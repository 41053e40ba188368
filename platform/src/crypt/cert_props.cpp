// Certificate context properties, with the key-provider link of CERT_KEY_PROV_INFO_PROP_ID.
#include <openssl/evp.h>
#include <openssl/md5.h>

#include "crypt_handles.h"
#include "crypt_internal.h"
#include "software_key_provider.h"

namespace platform_crypt {

namespace {

// Keeps the properties of a certificate context as byte strings in its props map, and answers the
// calls that list, read and set them. Key-provider info comes in as a structure with pointers, so
// it is flattened to one byte string when set and rebuilt as a structure when read. The key spec
// is taken from that same string when it was not set by itself. The exported calls take the global
// lock before looking up the context, and a change ends in PersistCert, which rewrites the files
// of a certificate in a folder-backed store.
void PutDword(Bytes& out, DWORD value) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&value);
  out.insert(out.end(), p, p + sizeof(value));
}

// Writes a count of UTF-16 units, then the units with no terminator: "ab" takes 4 + 4 = 8 bytes. A
// null text is the count 0xFFFFFFFF, after which GetWide expects no units.
void PutWide(Bytes& out, LPCWSTR text) {
  std::u16string value = WideOrEmpty(text);
  PutDword(out, text ? static_cast<DWORD>(value.size()) : 0xFFFFFFFFu);
  const BYTE* p = reinterpret_cast<const BYTE*>(value.data());
  out.insert(out.end(), p, p + value.size() * sizeof(char16_t));
}

bool GetDword(const Bytes& in, size_t* pos, DWORD* value) {
  if (*pos + sizeof(DWORD) > in.size()) return false;
  // Copied, not read through a cast pointer: a text of 3 units ends at offset 10, so the numbers
  // after it may be unaligned.
  std::memcpy(value, in.data() + *pos, sizeof(DWORD));
  *pos += sizeof(DWORD);
  return true;
}

// A null text is kept apart from an empty one.
bool GetWide(const Bytes& in, size_t* pos, std::u16string* value, bool* present) {
  DWORD count = 0;
  if (!GetDword(in, pos, &count)) return false;
  *present = count != 0xFFFFFFFFu;
  if (!*present) return true;
  size_t bytes = static_cast<size_t>(count) * sizeof(char16_t);
  // GetDword never moves *pos past the end, so the subtraction cannot wrap. The check comes before
  // resize, so a damaged count cannot ask for a huge buffer.
  if (bytes > in.size() - *pos) return false;
  value->resize(count);
  std::memcpy(&(*value)[0], in.data() + *pos, bytes);
  *pos += bytes;
  return true;
}

// Reads the fields in the order EncodeKeyProvInfo wrote them; bytes that end too early are
// reported like a property that was never set.
BOOL BuildKeyProvInfo(const Bytes& stored, void* out, DWORD* outSize) {
  size_t pos = 0;
  std::u16string container, provider;
  bool hasContainer = false, hasProvider = false;
  DWORD provType = 0, flags = 0, keySpec = 0;
  if (!GetWide(stored, &pos, &container, &hasContainer) || !GetWide(stored, &pos, &provider, &hasProvider) ||
      !GetDword(stored, &pos, &provType) || !GetDword(stored, &pos, &flags) || !GetDword(stored, &pos, &keySpec)) {
    return Fail(CRYPT_E_NOT_FOUND);
  }
  FlatBuilder block;
  size_t head = block.Reserve(sizeof(CRYPT_KEY_PROV_INFO));
  auto* info = block.At<CRYPT_KEY_PROV_INFO>(head);
  info->dwProvType = provType;
  info->dwFlags = flags;
  info->dwKeySpec = keySpec;
  if (hasContainer) {
    size_t text = block.AddWide(container);
    block.Point(head + offsetof(CRYPT_KEY_PROV_INFO, pwszContainerName), text);
  }
  if (hasProvider) {
    size_t text = block.AddWide(provider);
    block.Point(head + offsetof(CRYPT_KEY_PROV_INFO, pwszProvName), text);
  }
  return block.Emit(out, outSize);
}

}  // namespace

// The order of these writes is a stored format: BuildKeyProvInfo and DecodeKeyProvInfo read it
// back, also from .prop files saved earlier. The texts are copied, so the caller may free its own.
Bytes EncodeKeyProvInfo(const CRYPT_KEY_PROV_INFO& info) {
  Bytes out;
  PutWide(out, info.pwszContainerName);
  PutWide(out, info.pwszProvName);
  PutDword(out, info.dwProvType);
  PutDword(out, info.dwFlags);
  PutDword(out, info.dwKeySpec);
  return out;
}

// Each output may be null, and none is written unless the whole string parses. A null text and an
// empty one both come out empty here.
bool DecodeKeyProvInfo(const Bytes& stored, std::u16string* container, std::u16string* provider, DWORD* provType,
                       DWORD* flags, DWORD* keySpec) {
  size_t pos = 0;
  std::u16string c, p;
  bool hc = false, hp = false;
  DWORD t = 0, f = 0, k = 0;
  if (!GetWide(stored, &pos, &c, &hc) || !GetWide(stored, &pos, &p, &hp) || !GetDword(stored, &pos, &t) ||
      !GetDword(stored, &pos, &f) || !GetDword(stored, &pos, &k)) {
    return false;
  }
  if (container) *container = c;
  if (provider) *provider = p;
  if (provType) *provType = t;
  if (flags) *flags = f;
  if (keySpec) *keySpec = k;
  return true;
}

}  // namespace platform_crypt

using namespace platform_crypt;

// Start with 0 and pass back each result: with ids 2 and 11 set, the calls give 2, 11 and then 0.
// Hashes that are computed on request are not listed.
DWORD CertEnumCertificateContextProperties(PCCERT_CONTEXT pCertContext, DWORD dwPropId) {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  CertCtx* cert = LookupCert(pCertContext);
  if (!cert) return FailWith<DWORD>(E_INVALIDARG, 0);
  auto it = cert->props.upper_bound(dwPropId);
  return it == cert->props.end() ? 0 : it->first;
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData, DWORD* pcbData) {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  CertCtx* cert = LookupCert(pCertContext);
  if (!cert || !pcbData) return Fail(E_INVALIDARG);
  // A value that was set takes precedence; the hash and key spec cases derive one only when the
  // map has none.
  auto it = cert->props.find(dwPropId);
  switch (dwPropId) {
    case CERT_SHA1_HASH_PROP_ID:
      if (it == cert->props.end()) return CopyOut(cert->data->sha1.data(), cert->data->sha1.size(), pvData, pcbData);
      break;
    case CERT_MD5_HASH_PROP_ID:
      if (it == cert->props.end()) {
        BYTE md5[MD5_DIGEST_LENGTH];
        EVP_Digest(cert->data->encoded.data(), cert->data->encoded.size(), md5, nullptr, EVP_md5(), nullptr);
        return CopyOut(md5, sizeof(md5), pvData, pcbData);
      }
      break;
    case CERT_KEY_PROV_INFO_PROP_ID:
      if (it == cert->props.end()) return Fail(CRYPT_E_NOT_FOUND);
      return BuildKeyProvInfo(it->second, pvData, pcbData);
    case CERT_KEY_SPEC_PROP_ID: {
      if (it != cert->props.end()) break;
      auto info = cert->props.find(CERT_KEY_PROV_INFO_PROP_ID);
      DWORD keySpec = 0;
      if (info == cert->props.end() ||
          !DecodeKeyProvInfo(info->second, nullptr, nullptr, nullptr, nullptr, &keySpec)) {
        return Fail(CRYPT_E_NOT_FOUND);
      }
      return CopyOut(&keySpec, sizeof(keySpec), pvData, pcbData);
    }
    default:
      break;
  }
  if (it == cert->props.end()) return Fail(CRYPT_E_NOT_FOUND);
  return CopyOut(it->second.data(), it->second.size(), pvData, pcbData);
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                       const void* pvData) {
  (void)dwFlags;
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  CertCtx* cert = LookupCert(pCertContext);
  if (!cert || dwPropId == 0) return Fail(E_INVALIDARG);
  // Null data deletes the property, and for provider info also lets go of the key held for it.
  if (!pvData) {
    cert->props.erase(dwPropId);
    if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) cert->heldKey.reset();
  } else if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) {
    const auto* info = static_cast<const CRYPT_KEY_PROV_INFO*>(pvData);
    cert->props[dwPropId] = EncodeKeyProvInfo(*info);
    // Naming an imported key keeps it alive with this context too.
    cert->heldKey = BuiltInProvider()->HeldVolatile(WideOrEmpty(info->pwszContainerName));
  } else if (dwPropId == CERT_KEY_PROV_HANDLE_PROP_ID || dwPropId == CERT_KEY_SPEC_PROP_ID) {
    // For these two ids pvData points at the bare value, so its size follows from the id; the
    // remaining ids pass a CRYPT_DATA_BLOB.
    const BYTE* p = static_cast<const BYTE*>(pvData);
    size_t size = dwPropId == CERT_KEY_SPEC_PROP_ID ? sizeof(DWORD) : sizeof(HCRYPTPROV);
    cert->props[dwPropId] = Bytes(p, p + size);
  } else {
    const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvData);
    // An empty blob may have a null pointer; it stores an empty property, which is not the same as
    // deleting it.
    if (blob->cbData && !blob->pbData) return Fail(E_INVALIDARG);
    cert->props[dwPropId] = Bytes(blob->pbData, blob->pbData + blob->cbData);
  }
  PersistCert(cert);
  return TRUE;
}
