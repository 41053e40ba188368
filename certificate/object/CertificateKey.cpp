// The key-provider link of the held certificate, private-key export and signing.
#include <cstring>
#include <vector>

#include "certificate/object/Certificate.h"
#include "certificate/object/CertificateFile.h"
#include "certificate/tracer/TracedCall.h"
#include "platform/crypt_key.h"
#include "platform/crypt_store.h"

namespace {

using P = CTraceParam;

constexpr DWORD kBlobHeaderSize = 20;  // BLOBHEADER and RSAPUBKEY
constexpr DWORD kRsaPrivateMagic = 0x32415352;  // "RSA2"

// Component lengths of an RSA private-key blob, in eighths and sixteenths of the bit length.
struct PartRow {
  KeyPart RsaPrivateKeyParts::*member;
  DWORD divisor;
};
// Rows follow the order of the parts in the blob, because ExportPrivateKey moves one cursor
// through them; reordering would put data in the wrong parts. For 2048 bits the lengths are 256,
// five times 128, and 256, together 1152 bytes.
const PartRow kParts[] = {
    {&RsaPrivateKeyParts::modulus, 8},     {&RsaPrivateKeyParts::prime1, 16},
    {&RsaPrivateKeyParts::prime2, 16},     {&RsaPrivateKeyParts::exponent1, 16},
    {&RsaPrivateKeyParts::exponent2, 16},  {&RsaPrivateKeyParts::coefficient, 16},
    {&RsaPrivateKeyParts::privateExponent, 8},
};

// Reads little-endian whatever the host order: the bytes 52 53 41 32 in hex give 0x32415352. The
// top byte is cast first because shifting it as an int could run into the sign bit.
DWORD ReadDword(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }

}  // namespace

// Walks the certificate's properties until the key-provider link turns up, then reads it and keeps
// at most one of its strings, picked by cache. A true result does not promise that the wanted
// string was present.
bool CCertificate::ReadKeyProvInfo(TextCache cache, DWORD* keySpec) {
  PCCERT_CONTEXT context = context_;
  DWORD property = 0;
  do {
    DWORD previous = property;
    property = TRACED_CALL(CertEnumCertificateContextProperties, (P::Ptr(context), P::ULong(previous)),
                           CertEnumCertificateContextProperties(context, previous));
  } while (property != 0 && property != CERT_KEY_PROV_INFO_PROP_ID);
  if (property == 0) return false;

  DWORD id = CERT_KEY_PROV_INFO_PROP_ID;
  DWORD size = 0;
  BOOL ok = TRACED_CALL(CertGetCertificateContextProperty, (P::Ptr(context), P::ULong(id), P::Int(0), P::ULongPtr(&size)),
                        CertGetCertificateContextProperty(context, id, nullptr, &size));
  if (!ok || size < sizeof(CRYPT_KEY_PROV_INFO)) return false;
  // The structure holds pointers, so the buffer is made of 8-byte units to align it, rounded up:
  // 45 bytes take (45 + 7) / 8 = 6 units, or 48 bytes.
  std::vector<uint64_t> storage((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  void* data = storage.data();
  ok = TRACED_CALL(CertGetCertificateContextProperty, (P::Ptr(context), P::ULong(id), P::Ptr(data), P::ULongPtr(&size)),
                   CertGetCertificateContextProperty(context, id, data, &size));
  if (!ok) return false;
  const auto* info = static_cast<const CRYPT_KEY_PROV_INFO*>(data);
  if (keySpec) *keySpec = info->dwKeySpec;
  // The string pointers lead into storage, which dies on return, so texts_ must hold the
  // characters themselves and not a view.
  if (cache == kKeyContainerName && info->pwszContainerName) texts_[cache] = info->pwszContainerName;
  if (cache == kProviderName && info->pwszProvName) texts_[cache] = info->pwszProvName;
  return true;
}

LPCWSTR CCertificate::GetKeyContainerName() {
  if (context_ && texts_[kKeyContainerName].empty()) ReadKeyProvInfo(kKeyContainerName, nullptr);
  return Text(kKeyContainerName);
}

LPCWSTR CCertificate::GetProviderName() {
  if (context_ && texts_[kProviderName].empty()) ReadKeyProvInfo(kProviderName, nullptr);
  return Text(kProviderName);
}

DWORD CCertificate::GetKeySpec() {
  DWORD keySpec = 0;
  // kTextCacheCount stands for no text, so only the key spec is taken. A missing certificate or
  // key-provider link gives 0.
  if (!context_ || !ReadKeyProvInfo(kTextCacheCount, &keySpec)) return 0;
  return keySpec;
}

// Exports the key into keyBuffer_ and fills parts with views into that buffer, not copies. The
// views hold little-endian integers and stay good only until the buffer is overwritten, for
// instance by the next export. parts is written only on success.
DWORD CCertificate::ExportPrivateKey(RsaPrivateKeyParts* parts) {
  if (!parts) return CERTIFICATE_E_BAD_ARGUMENT;
  if (!context_) return CERTIFICATE_E_NO_KEY;
  PCCERT_CONTEXT context = context_;
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE provider = 0;
  DWORD keySpec = 0;
  BOOL callerFrees = 0;
  // Silent keeps the provider from showing a dialog, and the compare flag makes the call fail if
  // the provider's public key differs from the certificate's.
  DWORD flags = CRYPT_ACQUIRE_SILENT_FLAG | CRYPT_ACQUIRE_COMPARE_KEY_FLAG;
  BOOL ok = TRACED_CALL(CryptAcquireCertificatePrivateKey,
                        (P::Ptr(context), P::Int(static_cast<INT>(flags)), P::Int(0), P::ULongLongPtr(&provider),
                         P::ULongPtr(&keySpec), P::IntPtr(&callerFrees)),
                        CryptAcquireCertificatePrivateKey(context, flags, nullptr, &provider, &keySpec, &callerFrees));
  if (!ok) return CERTIFICATE_E_NO_KEY;
  auto releaseProvider = [&]() {
    if (callerFrees) {
      TRACED_CALL(CryptReleaseContext, (P::ULongLong(provider), P::Int(0)), CryptReleaseContext(provider, 0));
    }
  };

  HCRYPTKEY key = 0;
  ok = TRACED_CALL(CryptGetUserKey, (P::ULongLong(provider), P::ULong(keySpec), P::ULongLongPtr(&key)),
                   CryptGetUserKey(provider, keySpec, &key));
  if (!ok) {
    releaseProvider();
    return CERTIFICATE_E_FAILED;
  }
  DWORD length = kKeyBufferSize;
  BYTE* buffer = keyBuffer_;
  BOOL exported = TRACED_CALL(CryptExportKey,
                              (P::ULongLong(key), P::Int(0), P::Int(PRIVATEKEYBLOB), P::Int(0), P::Bytes(buffer),
                               P::ULongPtr(&length)),
                              CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, buffer, &length));
  // The key handle belongs to the provider, so it goes first. Both are released before the export
  // result is tested, which leaves the later returns no handles to free.
  TRACED_CALL(CryptDestroyKey, (P::ULongLong(key)), CryptDestroyKey(key));
  releaseProvider();
  if (!exported) return CERTIFICATE_E_NOT_EXPORTABLE;

  // Only an RSA private-key blob whose parts lie within the exported bytes gives a view.
  DWORD bits = length >= kBlobHeaderSize ? ReadDword(keyBuffer_ + 12) : 0;
  bool rsa = length >= kBlobHeaderSize && keyBuffer_[0] == PRIVATEKEYBLOB && ReadDword(keyBuffer_ + 8) == kRsaPrivateMagic;
  // The part lengths add up to 9/16 of the bit count: 2048 bits need 20 + 1152 = 1172 bytes. A
  // multiple of 16 keeps each division exact, and the 64-bit product cannot wrap for a huge bit
  // count and slip past the test.
  if (!rsa || bits == 0 || bits % 16 != 0 || kBlobHeaderSize + static_cast<uint64_t>(bits) * 9 / 16 > length) {
    // The rejected blob may still contain key material, so it does not stay in the object.
    certificate_file::SecureZero(keyBuffer_, sizeof(keyBuffer_));
    return CERTIFICATE_E_NOT_EXPORTABLE;
  }
  BYTE* next = keyBuffer_ + kBlobHeaderSize;
  for (const PartRow& row : kParts) {
    KeyPart& part = parts->*row.member;
    part.data = next;
    part.length = bits / row.divisor;
    next += part.length;
  }
  return 0;
}

bool CCertificate::SameCertificate(PCCERT_CONTEXT candidate) {
  // The serial number, issuer and public key must all match: a certificate that merely shares the
  // serial number carries another key.
  CCertificate other(candidate);
  std::u16string theirs = other.GetSerialNumberHex(0);
  std::u16string mine = GetSerialNumberHex(0);
  if (theirs.empty() || theirs != mine) return false;
  // Compare covers issuer and serial number, and its success also proves that context_ is not null
  // for the dereferences below.
  if (!Compare(candidate, 0)) return false;
  PCERT_PUBLIC_KEY_INFO mineKey = &context_->pCertInfo->SubjectPublicKeyInfo;
  PCERT_PUBLIC_KEY_INFO theirKey = &candidate->pCertInfo->SubjectPublicKeyInfo;
  return TRACED_CALL(CertComparePublicKeyInfo, (P::Int(X509_ASN_ENCODING), P::Ptr(mineKey), P::Ptr(theirKey)),
                     CertComparePublicKeyInfo(X509_ASN_ENCODING, mineKey, theirKey)) != 0;
}

// Tries the held certificate's own key link first, then looks in pfxStore_ for the same
// certificate and tries the link there. If several match, the last one is used. The caller owns
// the returned handle and must release it; 0 means no key.
HCRYPTPROV CCertificate::AcquireSigningKey(DWORD* keySpec) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE provider = 0;
  PCCERT_CONTEXT context = context_;
  BOOL ok = TRACED_CALL(CryptAcquireCertificatePrivateKey,
                        (P::Ptr(context), P::Int(0), P::Int(0), P::ULongLongPtr(&provider), P::ULongPtr(keySpec),
                         P::Int(0)),
                        CryptAcquireCertificatePrivateKey(context, 0, nullptr, &provider, keySpec, nullptr));
  if (ok) return provider;
  if (!pfxStore_) return 0;

  HCERTSTORE store = pfxStore_;
  PCCERT_CONTEXT kept = nullptr;
  PCCERT_CONTEXT candidate = nullptr;
  for (;;) {
    PCCERT_CONTEXT previous = candidate;
    candidate = TRACED_CALL(CertEnumCertificatesInStore, (P::Ptr(store), P::Ptr(previous)),
                            CertEnumCertificatesInStore(store, previous));
    if (!candidate) break;
    if (SameCertificate(candidate)) {
      if (kept) TRACED_CALL(CertFreeCertificateContext, (P::Ptr(kept)), CertFreeCertificateContext(kept));
      // The next enumeration step frees candidate, so a match needs its own reference to outlive
      // the walk.
      kept = TRACED_CALL(CertDuplicateCertificateContext, (P::Ptr(candidate)),
                         CertDuplicateCertificateContext(candidate));
    }
  }
  if (!kept) return 0;
  ok = TRACED_CALL(CryptAcquireCertificatePrivateKey,
                   (P::Ptr(kept), P::Int(0), P::Int(0), P::ULongLongPtr(&provider), P::ULongPtr(keySpec), P::Int(0)),
                   CryptAcquireCertificatePrivateKey(kept, 0, nullptr, &provider, keySpec, nullptr));
  TRACED_CALL(CertFreeCertificateContext, (P::Ptr(kept)), CertFreeCertificateContext(kept));
  return ok ? provider : 0;
}

// Hashes data with SHA-1 and signs the hash. A null signature asks for the length only. With a
// 2048-bit RSA key and room for 128 bytes, the result is ERROR_MORE_DATA and signatureLength
// becomes 256.
DWORD CCertificate::SignData(const BYTE* data, DWORD length, BYTE* signature, DWORD* signatureLength) {
  if (!context_) return CERTIFICATE_E_NO_KEY;
  if (!signatureLength) return CERTIFICATE_E_BAD_ARGUMENT;
  DWORD keySpec = 0;
  HCRYPTPROV provider = AcquireSigningKey(&keySpec);
  if (!provider) return CERTIFICATE_E_NO_KEY;

  DWORD result = 0;
  HCRYPTHASH hash = 0;
  BOOL ok = TRACED_CALL(CryptCreateHash,
                        (P::ULongLong(provider), P::UInt(CALG_SHA1), P::Int(0), P::Int(0), P::ULongLongPtr(&hash)),
                        CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash));
  ok = ok && TRACED_CALL(CryptHashData, (P::ULongLong(hash), P::Bytes(data), P::ULong(length), P::Int(0)),
                         CryptHashData(hash, data, length, 0));
  DWORD capacity = *signatureLength;
  DWORD needed = 0;
  ok = ok && TRACED_CALL(CryptSignHashW,
                         (P::ULongLong(hash), P::ULong(keySpec), P::Int(0), P::Int(0), P::Int(0), P::ULongPtr(&needed)),
                         CryptSignHashW(hash, keySpec, nullptr, 0, nullptr, &needed));
  if (ok && signature && capacity < needed) {
    // Nothing is written past the caller's buffer.
    *signatureLength = needed;
    result = ERROR_MORE_DATA;
    SetLastError(ERROR_MORE_DATA);
  } else if (ok) {
    *signatureLength = needed;
    ok = TRACED_CALL(CryptSignHashW,
                     (P::ULongLong(hash), P::ULong(keySpec), P::Int(0), P::Int(0), P::Bytes(signature),
                      P::ULongPtr(signatureLength)),
                     CryptSignHashW(hash, keySpec, nullptr, 0, signature, signatureLength));
  }
  if (!ok) {
    // Read before the hash and provider are released, since those calls may change the last error;
    // it is set again afterwards.
    result = GetLastError();
    if (result == 0) result = NTE_FAIL;
  }
  if (hash) CryptDestroyHash(hash);
  CryptReleaseContext(provider, 0);
  if (!ok) SetLastError(result);
  return result;
}
