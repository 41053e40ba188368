// Shared internals of the CryptoAPI layer over OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/crypt_cert.h"
#include "platform/lasterror.h"

namespace platform_crypt {

typedef std::vector<BYTE> Bytes;

// One lock over contexts, stores and handles.
std::recursive_mutex& GlobalLock();

inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

template <typename T>
T FailWith(DWORD error, T value) {
  SetLastError(error);
  return value;
}

// The two-call size protocol: null output stores the size; short output fails with ERROR_MORE_DATA.
BOOL CopyOut(const void* source, size_t size, void* out, DWORD* outSize);

// Text.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string WideOrEmpty(LPCWSTR text);
// Copies text with its terminator into out, cch characters at most (truncating); returns the
// characters written including the terminator, or the count needed when out is null or cch is 0.
DWORD CopyWideText(const std::u16string& text, LPWSTR out, DWORD cch);

// DER.
// Length of the TLV at data, 0 when it is not complete within size.
size_t DerElementLength(const BYTE* data, size_t size);
// The same for BER, which also allows indefinite lengths (as streamed messages use).
size_t BerElementLength(const BYTE* data, size_t size);
// The ASN.1 error for bytes that did not decode: EOD for a truncated element, BADTAG otherwise.
DWORD DerErrorFor(const BYTE* data, size_t size);
std::string ObjToText(const ASN1_OBJECT* object);
// Takes the output of an i2d call: its length and the address of its buffer, which it frees.
Bytes I2dBytes(int length, unsigned char** der);
// Content octets of an INTEGER, least significant byte first (as CryptoAPI keeps serial numbers).
Bytes IntegerLittleEndian(const ASN1_INTEGER* value);
// The encoded parameters of an algorithm identifier (empty when absent).
Bytes AlgorithmParameters(const X509_ALGOR* algorithm);

// Time.
FILETIME AsnTimeToFileTime(const ASN1_TIME* time);
int64_t FileTimeToUnix(const FILETIME& time);
FILETIME Now();
int CompareFileTime(const FILETIME& a, const FILETIME& b);

// OpenSSL providers: the legacy one for RC2-40 PFX files and RC4 envelopes.
void EnsureLegacyProvider();

// The configuration root (TOKENSUITE_ROOT).
std::string ConfigRoot();

// A block of structures whose pointers point inside the block: built with offsets, then relocated.
class FlatBuilder {
 public:
  // Reserves size bytes aligned to 8; returns the offset.
  size_t Reserve(size_t size);
  size_t AddBytes(const void* data, size_t size);
  size_t AddWide(const std::u16string& text);
  size_t AddNarrow(const std::string& text);
  // Marks the pointer field at offset field to receive the address of offset target.
  void Point(size_t field, size_t target);
  template <typename T>
  T* At(size_t offset) {
    return reinterpret_cast<T*>(data_.data() + offset);
  }
  size_t Size() const { return data_.size(); }
  // Copies the block into out (two-call protocol) and relocates its pointers.
  BOOL Emit(void* out, DWORD* outSize) const;

 private:
  Bytes data_;
  std::vector<std::pair<size_t, size_t>> pointers_;
};

// Parsed certificate, shared by every context of the same certificate.
struct CertData {
  X509* x509 = nullptr;
  Bytes encoded;
  CERT_INFO info{};
  Bytes serial, sigParams, issuer, subject, pkParams, pk, issuerUid, subjectUid;
  std::string sigOid, pkOid;
  std::vector<std::string> extOids;
  std::vector<Bytes> extValues;
  std::vector<CERT_EXTENSION> extensions;
  Bytes sha1;
  ~CertData();
};

struct StoreImpl;
class KeyContainer;

struct CertCtx {
  CERT_CONTEXT ctx{};
  std::shared_ptr<CertData> data;
  int refs = 0;
  StoreImpl* store = nullptr;
  bool member = false;
  std::map<DWORD, Bytes> props;
  HCRYPTPROV cachedProv = 0;  // CRYPT_ACQUIRE_CACHE_FLAG: released with the context
  // The volatile container of a key imported with the certificate: it lives while a context holds it.
  std::shared_ptr<KeyContainer> heldKey;
};

struct CrlData {
  X509_CRL* crl = nullptr;
  Bytes encoded;
  CRL_INFO info{};
  Bytes issuer, sigParams;
  std::string sigOid;
  std::vector<Bytes> serials;
  std::vector<CRL_ENTRY> entries;
  std::vector<std::string> extOids;
  std::vector<Bytes> extValues;
  std::vector<CERT_EXTENSION> extensions;
  ~CrlData();
};

struct CrlCtx {
  CRL_CONTEXT ctx{};
  std::shared_ptr<CrlData> data;
  int refs = 0;
  StoreImpl* store = nullptr;
  bool member = false;
};

struct StoreImpl {
  int refs = 0;
  std::vector<CertCtx*> certs;
  std::vector<CrlCtx*> crls;
  bool readOnly = false;
  std::string folder;  // system stores: the folder of their files
};

// Certificates.
std::shared_ptr<CertData> ParseCertificate(const BYTE* data, DWORD size, DWORD* error);
CertCtx* LookupCert(PCCERT_CONTEXT context);
// A new context of data; with a store it becomes a member (one reference for the membership).
CertCtx* NewCertCtx(const std::shared_ptr<CertData>& data, StoreImpl* store);
// One more outside reference.
PCCERT_CONTEXT AddCertRef(CertCtx* context);
void ReleaseCertRef(CertCtx* context);
// Ends the store membership of a context; frees it when no outside reference is left.
void DropCertMembership(CertCtx* context);
void DropCrlMembership(CrlCtx* context);
std::shared_ptr<CrlData> ParseCrl(const BYTE* data, DWORD size, DWORD* error);
CrlCtx* LookupCrl(PCCRL_CONTEXT context);
CrlCtx* NewCrlCtx(const std::shared_ptr<CrlData>& data, StoreImpl* store);
PCCRL_CONTEXT AddCrlRef(CrlCtx* context);
void ReleaseCrlRef(CrlCtx* context);

// Stores.
StoreImpl* LookupStore(HCERTSTORE store);
StoreImpl* NewMemoryStore();
// Drops one reference of the store; the last one frees it with its members.
void ReleaseStoreRef(StoreImpl* store);
// Saves a member certificate of a system store (certificate and properties).
void PersistCert(CertCtx* context);
// Opens a system store ("MY", "ROOT", "CA"...) under the configuration root; null with the error.
StoreImpl* OpenSystemStore(const std::u16string& name, DWORD flags, DWORD* error);

// Properties.
Bytes EncodeKeyProvInfo(const CRYPT_KEY_PROV_INFO& info);
bool DecodeKeyProvInfo(const Bytes& stored, std::u16string* container, std::u16string* provider, DWORD* provType,
                       DWORD* flags, DWORD* keySpec);

// Names.
std::u16string NameToString(const BYTE* name, DWORD size, DWORD strType);

// Private keys of certificates; null with the last error set when there is none.
EVP_PKEY* CertPrivateKey(PCCERT_CONTEXT cert, DWORD* keySpec);
// The certificate's public key as an OpenSSL key (a new reference), or null.
EVP_PKEY* CertPublicKey(PCCERT_CONTEXT cert);

// Signer and recipient identifiers. A key identifier travels as the issuer of a CERT_INFO: a name of
// one szOID_KEYID_RDN attribute whose value is the identifier, with an empty serial number.
Bytes KeyIdName(const Bytes& keyId);
bool KeyIdOfName(const CERT_NAME_BLOB& name, Bytes* keyId);
// The subject key identifier extension, or the SHA-1 of the public key bits.
Bytes CertKeyIdentifier(const CertData& cert);
// Issuer and serial number, or key identifier, of id name cert.
bool MatchesCertId(const CertData& cert, const CERT_INFO& id);

// The CERT_INFO of a message's signer or recipient identifier, with the storage it points into.
struct CertId {
  Bytes issuer, serial;
  CERT_INFO info{};
  CertId() = default;
  CertId(const CertId&) = delete;
  CertId& operator=(const CertId&) = delete;
  // False when the identifier names neither form.
  bool Set(const ASN1_OCTET_STRING* keyId, const X509_NAME* issuer, const ASN1_INTEGER* serial);
};

// A memory store holding the certificates and CRLs of a PKCS #7 message; null with the last error.
StoreImpl* StoreFromPkcs7(const BYTE* data, DWORD size);

// Digest of a CryptoAPI hash algorithm, or null.
const EVP_MD* DigestForAlg(ALG_ID algid);
EVP_PKEY* PublicKeyFromInfo(const CERT_PUBLIC_KEY_INFO& info);

// Upper-case hex.
std::string HexUpper(const BYTE* data, size_t size);

}  // namespace platform_crypt
