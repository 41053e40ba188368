// Certificate fields through CryptoAPI: public-key length, key usage, extensions, certificate hash.
#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "crypt_internal.h"
#include "platform/crypt_object.h"

namespace platform_crypt {

namespace {

// Reads certificate fields for CryptoAPI callers and turns CryptoAPI public-key descriptions into
// OpenSSL keys. OpenSSL's public-key decoder takes a whole SubjectPublicKeyInfo, so the helpers
// build that DER from the algorithm OID, the parameters and the key bits. Key length and the
// fallback for a certificate's key both go through this rebuild. The extension search serves the
// key-usage query, and the digest table serves the certificate hash.
void AppendLength(Bytes& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<BYTE>(length));
    return;
  }
  BYTE digits[sizeof(size_t)];
  int n = 0;
  // Digits come out lowest byte first and are written back in reverse: 300 is 0x12C, giving 2C 01
  // here and 82 01 2C in the output.
  while (length) {
    digits[n++] = static_cast<BYTE>(length & 0xFF);
    length >>= 8;
  }
  out.push_back(static_cast<BYTE>(0x80 | n));
  while (n) out.push_back(digits[--n]);
}

Bytes Tlv(BYTE tag, const Bytes& content) {
  Bytes out{tag};
  AppendLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes OidDer(const std::string& oid) {
  ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
  if (!object) return Bytes();
  unsigned char* der = nullptr;
  Bytes out = I2dBytes(i2d_ASN1_OBJECT(object, &der), &der);
  ASN1_OBJECT_free(object);
  return out;
}

}  // namespace

const EVP_MD* DigestForAlg(ALG_ID algid) {
  switch (algid) {
    case CALG_MD5:
      return EVP_md5();
    case CALG_SHA1:
      return EVP_sha1();
    case CALG_SHA_256:
      return EVP_sha256();
    case CALG_SHA_384:
      return EVP_sha384();
    case CALG_SHA_512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

EVP_PKEY* PublicKeyFromInfo(const CERT_PUBLIC_KEY_INFO& info) {
  if (!info.Algorithm.pszObjId) return nullptr;
  std::string oid = info.Algorithm.pszObjId;
  Bytes algorithm;
  Bytes params(info.Algorithm.Parameters.pbData, info.Algorithm.Parameters.pbData + info.Algorithm.Parameters.cbData);
  if (oid == szOID_SM2_PUBLIC_KEY) {
    // A key named by the SM2 OID itself: the elliptic-curve form on the SM2 curve.
    algorithm = OidDer(szOID_ECC_PUBLIC_KEY);
    // The curve is named in the parameters, replacing those the caller passed.
    params = OidDer(szOID_SM2_PUBLIC_KEY);
  } else {
    algorithm = OidDer(oid);
  }
  if (algorithm.empty()) return nullptr;
  algorithm.insert(algorithm.end(), params.begin(), params.end());
  // A BIT STRING's content begins with its unused-bit count, so this byte comes before the key
  // bits. The parameters above are already DER and go in unchanged.
  Bytes bits{static_cast<BYTE>(info.PublicKey.cUnusedBits & 7)};
  if (info.PublicKey.cbData) bits.insert(bits.end(), info.PublicKey.pbData, info.PublicKey.pbData + info.PublicKey.cbData);
  Bytes content = Tlv(0x30, algorithm);
  Bytes bitString = Tlv(0x03, bits);
  content.insert(content.end(), bitString.begin(), bitString.end());
  Bytes der = Tlv(0x30, content);
  const unsigned char* p = der.data();
  return d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
}

EVP_PKEY* CertPublicKey(PCCERT_CONTEXT cert) {
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  CertCtx* context = LookupCert(cert);
  if (!context) return nullptr;
  EVP_PKEY* key = X509_get_pubkey(context->data->x509);
  if (key) return key;
  // Reached when OpenSSL cannot build the key from the certificate, which gives the SM2 rewrite in
  // PublicKeyFromInfo a chance. On both paths the caller must free the key.
  return PublicKeyFromInfo(context->data->info.SubjectPublicKeyInfo);
}

}  // namespace platform_crypt

using namespace platform_crypt;

DWORD CertGetPublicKeyLength(DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pPublicKey) {
  (void)dwCertEncodingType;
  if (!pPublicKey) return FailWith<DWORD>(E_INVALIDARG, 0);
  EVP_PKEY* key = PublicKeyFromInfo(*pPublicKey);
  if (!key) return FailWith<DWORD>(NTE_BAD_KEY, 0);
  int bits = EVP_PKEY_get_bits(key);
  EVP_PKEY_free(key);
  // The length is in bits, so an RSA key with a 2048-bit modulus gives 2048; 0 means failure.
  return bits > 0 ? static_cast<DWORD>(bits) : FailWith<DWORD>(NTE_BAD_KEY, 0);
}

// Compares OID text exactly and returns the first match as a pointer into the caller's array, so
// there is nothing to free. A null array is accepted when the count is 0 and ends in
// CRYPT_E_NOT_FOUND.
PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[]) {
  if (!pszObjId || (cExtensions && !rgExtensions)) return FailWith<PCERT_EXTENSION>(E_INVALIDARG, nullptr);
  for (DWORD i = 0; i < cExtensions; ++i) {
    if (rgExtensions[i].pszObjId && std::strcmp(rgExtensions[i].pszObjId, pszObjId) == 0) return &rgExtensions[i];
  }
  return FailWith<PCERT_EXTENSION>(CRYPT_E_NOT_FOUND, nullptr);
}

BOOL CertGetIntendedKeyUsage(DWORD dwCertEncodingType, PCERT_INFO pCertInfo, BYTE* pbKeyUsage, DWORD cbKeyUsage) {
  (void)dwCertEncodingType;
  if (!pCertInfo) return Fail(E_INVALIDARG);
  PCERT_EXTENSION ext = CertFindExtension(szOID_KEY_USAGE, pCertInfo->cExtension, pCertInfo->rgExtension);
  // A missing extension is reported with code 0, unlike one that cannot be decoded.
  if (!ext) return Fail(0);
  const unsigned char* p = ext->Value.pbData;
  ASN1_BIT_STRING* bits = d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(ext->Value.cbData));
  if (!bits) return Fail(CRYPT_E_ASN1_BADTAG);
  if (pbKeyUsage) {
    // Bytes the extension does not have stay zero: a one-byte usage of A0 in a two-byte buffer
    // gives A0 00. A longer value is cut to the buffer's size.
    std::memset(pbKeyUsage, 0, cbKeyUsage);
    DWORD n = static_cast<DWORD>(bits->length) < cbKeyUsage ? static_cast<DWORD>(bits->length) : cbKeyUsage;
    if (n) std::memcpy(pbKeyUsage, bits->data, n);
  }
  ASN1_BIT_STRING_free(bits);
  return TRUE;
}

BOOL CryptHashCertificate(HCRYPTPROV_LEGACY hCryptProv, ALG_ID Algid, DWORD dwFlags, const BYTE* pbEncoded,
                          DWORD cbEncoded, BYTE* pbComputedHash, DWORD* pcbComputedHash) {
  (void)hCryptProv;
  (void)dwFlags;
  if (!pcbComputedHash || (cbEncoded && !pbEncoded)) return Fail(E_INVALIDARG);
  // Algorithm 0 means SHA-1; DigestForAlg's null for an unlisted algorithm becomes NTE_BAD_ALGID
  // below.
  const EVP_MD* md = DigestForAlg(Algid == 0 ? CALG_SHA1 : Algid);
  if (!md) return Fail(NTE_BAD_ALGID);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(pbEncoded, cbEncoded, digest, &length, md, nullptr)) return Fail(NTE_FAIL);
  return CopyOut(digest, length, pbComputedHash, pcbComputedHash);
}
