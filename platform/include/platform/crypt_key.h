// CryptoAPI providers, key containers, keys and hashes; the provider registry.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/crypt_cert.h"

typedef struct evp_pkey_st EVP_PKEY;

#define PROV_RSA_FULL 1
#define PROV_RSA_SIG 2
#define PROV_DSS 3
#define PROV_RSA_SCHANNEL 12
#define PROV_RSA_AES 24

// Name of the built-in software provider, the default of every provider type.
#define SOFTWARE_PROV_W u"Platform Software Cryptographic Provider"

#define CRYPT_VERIFYCONTEXT 0xF0000000
#define CRYPT_NEWKEYSET 0x00000008
#define CRYPT_DELETEKEYSET 0x00000010
#define CRYPT_MACHINE_KEYSET 0x00000020
#define CRYPT_SILENT 0x00000040
#ifndef CRYPT_EXPORTABLE
#define CRYPT_EXPORTABLE 0x00000001
#endif

#define PP_ENUMALGS 1
#define PP_ENUMCONTAINERS 2
#define PP_NAME 4
#define PP_CONTAINER 6
#define PP_PROVTYPE 16
#define PP_UNIQUE_CONTAINER 36
#define CRYPT_FIRST 1
#define CRYPT_NEXT 2

#define SIMPLEBLOB 0x1
#define PUBLICKEYBLOB 0x6
#define PRIVATEKEYBLOB 0x7
#define CUR_BLOB_VERSION 2

#define HP_ALGID 0x0001
#define HP_HASHVAL 0x0002
#define HP_HASHSIZE 0x0004

#define CRYPT_NOHASHOID 0x00000001

#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001
#define CRYPT_ACQUIRE_USE_PROV_INFO_FLAG 0x00000002
#define CRYPT_ACQUIRE_COMPARE_KEY_FLAG 0x00000004
#define CRYPT_ACQUIRE_NO_HEALING 0x00000008
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040

typedef struct _PUBLICKEYSTRUC {
  BYTE bType;
  BYTE bVersion;
  WORD reserved;
  ALG_ID aiKeyAlg;
} BLOBHEADER, PUBLICKEYSTRUC;

typedef struct _RSAPUBKEY {
  DWORD magic;  // "RSA1" public, "RSA2" private
  DWORD bitlen;
  DWORD pubexp;
} RSAPUBKEY;

// Providers and containers.
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
BOOL CryptContextAddRef(HCRYPTPROV hProv, DWORD* pdwReserved, DWORD dwFlags);
BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer);

// The provider handle and key slot (AT_KEYEXCHANGE or AT_SIGNATURE) of a certificate's private key, found through its
// CERT_KEY_PROV_INFO_PROP_ID. *pfCallerFreeProv is TRUE (the caller releases the provider), except
// with CRYPT_ACQUIRE_CACHE_FLAG: then the context keeps one handle and releases it when freed.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey, DWORD* pdwKeySpec,
                                       BOOL* pfCallerFreeProv);

// Keys. CryptGenKey makes RSA keys (bit length in the upper 16 bits of dwFlags, 2048 by default).
BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);
BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                    HCRYPTKEY* phKey);
BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                    DWORD* pdwDataLen);
BOOL CryptDestroyKey(HCRYPTKEY hKey);

// Hashes and signatures. RSA signatures come least significant byte first, as CryptoAPI gives them;
// SM2 and other EC signatures are r || s, big-endian, each as long as the curve order.
BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL CryptSignHashW(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags, BYTE* pbSignature,
                    DWORD* pdwSigLen);
BOOL CryptVerifySignatureW(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen, HCRYPTKEY hPubKey,
                           LPCWSTR szDescription, DWORD dwFlags);
BOOL CryptImportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo,
                              HCRYPTKEY* phKey);
BOOL CryptDestroyHash(HCRYPTHASH hHash);

namespace platform_crypt {

// One named key container: at most one key per key slot (AT_KEYEXCHANGE or AT_SIGNATURE).
class KeyContainer {
 public:
  explicit KeyContainer(std::u16string name);
  ~KeyContainer();
  KeyContainer(const KeyContainer&) = delete;
  KeyContainer& operator=(const KeyContainer&) = delete;

  const std::u16string& Name() const { return name_; }
  // Takes its own reference of key.
  void SetKey(DWORD keySpec, EVP_PKEY* key, bool exportable);
  // A new reference, or null; exportable receives the export permission.
  EVP_PKEY* GetKey(DWORD keySpec, bool* exportable) const;
  std::vector<DWORD> KeySpecs() const;

 private:
  struct Entry {
    EVP_PKEY* key;
    bool exportable;
  };
  std::u16string name_;
  mutable std::mutex mutex_;
  std::map<DWORD, Entry> keys_;
};

// A provider: a set of key containers. Results are 0 or a CryptoAPI error code.
class KeyProvider {
 public:
  virtual ~KeyProvider() = default;
  virtual DWORD Open(const std::u16string& container, bool create, std::shared_ptr<KeyContainer>* out) = 0;
  virtual DWORD Remove(const std::u16string& container) = 0;
  virtual std::vector<std::u16string> List() = 0;
  // Called after a key of the container changed, so that a persistent provider saves it.
  virtual DWORD Save(const std::shared_ptr<KeyContainer>& container) = 0;
};

// Containers in memory only; test doubles derive from it.
class MemoryKeyProvider : public KeyProvider {
 public:
  DWORD Open(const std::u16string& container, bool create, std::shared_ptr<KeyContainer>* out) override;
  DWORD Remove(const std::u16string& container) override;
  std::vector<std::u16string> List() override;
  DWORD Save(const std::shared_ptr<KeyContainer>& container) override;
  // Adds a container that stays in memory whatever the provider persists.
  void AddVolatile(const std::shared_ptr<KeyContainer>& container);

 protected:
  std::mutex mutex_;
  std::map<std::u16string, std::shared_ptr<KeyContainer>> containers_;
};

// Registers a provider under a name for a provider type (0: any type). A later registration of the
// same name replaces the earlier one. The built-in software provider is registered as SOFTWARE_PROV_W.
void RegisterKeyProvider(const std::u16string& name, DWORD provType, std::shared_ptr<KeyProvider> provider);
void UnregisterKeyProvider(const std::u16string& name);
std::shared_ptr<KeyProvider> FindKeyProvider(const std::u16string& name);

}  // namespace platform_crypt
