// PFX (PKCS #12): recognition, password check and import into a memory store.
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>

#include "crypt_handles.h"
#include "platform/crypt_store.h"
#include "software_key_provider.h"

namespace platform_crypt {

namespace {

// Reads a PKCS #12 blob in stages: ParsePfx decodes the outer structure, FindPassword settles
// which form of the password fits, and ReadContents decrypts the safes into certificates and keys.
// PFXImportCertStore then builds a memory store and links each certificate to the first key that
// matches it. The recognition and password entry points stop after the earlier stages. Small
// owning structs free the OpenSSL objects on every return path.
struct Pkcs12Ptr {
  PKCS12* p12 = nullptr;
  ~Pkcs12Ptr() { PKCS12_free(p12); }
};

PKCS12* ParsePfx(const CRYPT_DATA_BLOB* blob) {
  if (!blob || !blob->pbData || blob->cbData == 0) return nullptr;
  // Measuring first accepts indefinite lengths and leaves out bytes that follow the element.
  size_t length = BerElementLength(blob->pbData, blob->cbData);
  if (!length) return nullptr;
  const unsigned char* p = blob->pbData;
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(length));
  // A blob that is not a PFX is an ordinary answer, so its errors must not stay in the thread's
  // OpenSSL queue.
  ERR_clear_error();
  return p12;
}

// The passwords to try: a missing or empty password is tried both as no password and as "".
std::vector<const char*> Candidates(LPCWSTR password, std::string* utf8) {
  if (password && *password) {
    *utf8 = Utf16ToUtf8(password);
    // The pointer refers to the caller's string, which must stay alive and unchanged while the
    // chosen password is in use.
    return {utf8->c_str()};
  }
  // The two differ in PKCS #12: "" is hashed as a two-byte terminator, a null password as no bytes
  // at all.
  return {"", nullptr};
}

// The password that opens the PFX; false when none does.
bool FindPassword(PKCS12* p12, LPCWSTR password, std::string* utf8, const char** chosen) {
  for (const char* candidate : Candidates(password, utf8)) {
    // Without a MAC there is nothing to compare, so the first candidate is taken; a password that
    // does not fit then shows up when ReadContents decrypts.
    if (!PKCS12_mac_present(p12) || PKCS12_verify_mac(p12, candidate, -1) == 1) {
      *chosen = candidate;
      ERR_clear_error();
      return true;
    }
  }
  ERR_clear_error();
  return false;
}

// Owns one reference to each certificate and key, so it must not be copied. names[i] belongs to
// certs[i], while keys stand in no fixed relation to either.
struct Contents {
  std::vector<X509*> certs;
  std::vector<std::string> names;
  std::vector<EVP_PKEY*> keys;
  ~Contents() {
    for (X509* cert : certs) X509_free(cert);
    for (EVP_PKEY* key : keys) EVP_PKEY_free(key);
  }
};

STACK_OF(PKCS12_SAFEBAG) * UnpackBags(PKCS7* p7, const char* password) {
  int nid = OBJ_obj2nid(p7->type);
  if (nid == NID_pkcs7_data) return PKCS12_unpack_p7data(p7);
  // Only plain and password-encrypted safes are read; another content type makes the whole import
  // fail.
  if (nid != NID_pkcs7_encrypted) return nullptr;
  STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7encdata(p7, password, -1);
  if (!bags) {
    // RC2-40 and other old PBE algorithms live in the legacy provider.
    ERR_clear_error();
    EnsureLegacyProvider();
    bags = PKCS12_unpack_p7encdata(p7, password, -1);
  }
  return bags;
}

EVP_PKEY* ShroudedKey(const PKCS12_SAFEBAG* bag, const char* password) {
  PKCS8_PRIV_KEY_INFO* info = PKCS12_decrypt_skey(bag, password, -1);
  if (!info) {
    ERR_clear_error();
    EnsureLegacyProvider();
    info = PKCS12_decrypt_skey(bag, password, -1);
  }
  // The key is built from the decrypted structure, which is freed here whether or not that worked.
  EVP_PKEY* key = info ? EVP_PKCS82PKEY(info) : nullptr;
  PKCS8_PRIV_KEY_INFO_free(info);
  return key;
}

bool ReadBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* password, Contents* out) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_certBag: {
        X509* cert = PKCS12_SAFEBAG_get1_cert(bag);
        // An unreadable certificate is skipped, while a shrouded key that cannot be decrypted
        // below stops the import.
        if (!cert) break;
        char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag));
        out->certs.push_back(cert);
        // A name is added even when absent, to keep both lists the same length.
        out->names.push_back(name ? name : "");
        OPENSSL_free(name);
        break;
      }
      case NID_keyBag: {
        EVP_PKEY* key = EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag));
        if (key) out->keys.push_back(key);
        break;
      }
      case NID_pkcs8ShroudedKeyBag: {
        EVP_PKEY* key = ShroudedKey(bag, password);
        if (!key) return false;
        out->keys.push_back(key);
        break;
      }
      default:
        break;
    }
  }
  return true;
}

bool ReadContents(PKCS12* p12, const char* password, Contents* out) {
  STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
  if (!safes) return false;
  bool ok = true;
  for (int i = 0; ok && i < sk_PKCS7_num(safes); ++i) {
    STACK_OF(PKCS12_SAFEBAG)* bags = UnpackBags(sk_PKCS7_value(safes, i), password);
    if (!bags) {
      ok = false;
      break;
    }
    ok = ReadBags(bags, password, out);
    // Certificates and keys in out hold their own references, so the bags can go now. After a
    // failure, out may be partly filled and its destructor cleans up.
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  }
  sk_PKCS7_pop_free(safes, PKCS7_free);
  ERR_clear_error();
  return ok;
}

std::u16string NewContainerName() {
  BYTE r[16];
  RAND_bytes(r, sizeof(r));
  std::string hex = HexUpper(r, sizeof(r));
  // The 32 hex digits are grouped 8-4-4-4-12 in braces, the text form of a GUID.
  std::string name = "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                     hex.substr(16, 4) + "-" + hex.substr(20) + "}";
  return Utf8ToUtf16(name);
}

void LinkKey(CertCtx* cert, EVP_PKEY* key, bool exportable) {
  bool rsa = EVP_PKEY_is_a(key, "RSA");
  DWORD keySpec = rsa ? AT_KEYEXCHANGE : AT_SIGNATURE;
  auto container = std::make_shared<KeyContainer>(NewContainerName());
  container->SetKey(keySpec, key, exportable);
  BuiltInProvider()->AddVolatileContainer(container);
  // The provider keeps only a weak reference, so this assignment is what can hold the container
  // once the function returns.
  cert->heldKey = container;
  std::u16string provider = SOFTWARE_PROV_W;
  std::u16string name = container->Name();
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = &name[0];
  info.pwszProvName = &provider[0];
  info.dwProvType = rsa ? PROV_RSA_FULL : 0;
  info.dwKeySpec = keySpec;
  // info points at local strings, so it has to be encoded before they go out of scope.
  cert->props[CERT_KEY_PROV_INFO_PROP_ID] = EncodeKeyProvInfo(info);
}

}  // namespace

}  // namespace platform_crypt

using namespace platform_crypt;

BOOL PFXIsPFXBlob(CRYPT_DATA_BLOB* pPFX) {
  Pkcs12Ptr pfx;
  pfx.p12 = ParsePfx(pPFX);
  return pfx.p12 ? TRUE : FALSE;
}

BOOL PFXVerifyPassword(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags) {
  (void)dwFlags;
  Pkcs12Ptr pfx;
  pfx.p12 = ParsePfx(pPFX);
  if (!pfx.p12) return Fail(CRYPT_E_ASN1_BADTAG);
  std::string utf8;
  const char* chosen = nullptr;
  if (!FindPassword(pfx.p12, szPassword, &utf8, &chosen)) return Fail(HRESULT_FROM_WIN32(ERROR_INVALID_PASSWORD));
  return TRUE;
}

HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags) {
  Pkcs12Ptr pfx;
  pfx.p12 = ParsePfx(pPFX);
  if (!pfx.p12) {
    // pPFX may be null here, since ParsePfx accepts that and returns null.
    return FailWith<HCERTSTORE>(pPFX ? DerErrorFor(pPFX->pbData, pPFX->cbData) : E_INVALIDARG, nullptr);
  }
  std::string utf8;
  const char* password = nullptr;
  if (!FindPassword(pfx.p12, szPassword, &utf8, &password)) {
    return FailWith<HCERTSTORE>(HRESULT_FROM_WIN32(ERROR_INVALID_PASSWORD), nullptr);
  }
  Contents contents;
  if (!ReadContents(pfx.p12, password, &contents)) {
    return FailWith<HCERTSTORE>(HRESULT_FROM_WIN32(ERROR_INVALID_PASSWORD), nullptr);
  }
  // Taken only after the slow password and decryption work, and held while the store is filled.
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  StoreImpl* store = NewMemoryStore();
  for (size_t i = 0; i < contents.certs.size(); ++i) {
    unsigned char* der = nullptr;
    Bytes encoded = I2dBytes(i2d_X509(contents.certs[i], &der), &der);
    DWORD error = 0;
    auto data = ParseCertificate(encoded.data(), static_cast<DWORD>(encoded.size()), &error);
    if (!data) continue;
    CertCtx* cert = NewCertCtx(data, store);
    if (!contents.names[i].empty()) {
      std::u16string name = Utf8ToUtf16(contents.names[i]);
      const BYTE* p = reinterpret_cast<const BYTE*>(name.c_str());
      // The stored property includes the terminator: "ab" takes 6 bytes.
      cert->props[CERT_FRIENDLY_NAME_PROP_ID] = Bytes(p, p + (name.size() + 1) * sizeof(char16_t));
    }
    for (EVP_PKEY* key : contents.keys) {
      // Keys are matched by value, not by position. Two certificates with the same key each get a
      // container of their own.
      if (X509_check_private_key(contents.certs[i], key) == 1) {
        LinkKey(cert, key, (dwFlags & CRYPT_EXPORTABLE) != 0);
        break;
      }
    }
    // Each key that did not match left an error in the queue.
    ERR_clear_error();
  }
  return store;
}
