// Provider, key and hash handles behind HCRYPTPROV, HCRYPTKEY and HCRYPTHASH.
#pragma once

#include "crypt_internal.h"
#include "platform/crypt_key.h"

namespace platform_crypt {

class SoftwareKeyProvider;

struct ProvHandle {
  std::shared_ptr<KeyProvider> provider;
  std::shared_ptr<KeyContainer> container;  // null for a verification context
  std::u16string providerName;
  DWORD provType = 0;
  int refs = 1;
  std::vector<std::string> enumNames;
  size_t enumNext = 0;
  DWORD keySpec = 0;  // set when acquired for a certificate
};

struct KeyHandle {
  EVP_PKEY* key = nullptr;
  DWORD keySpec = 0;
  bool exportable = false;
  std::shared_ptr<ProvHandle> prov;  // the provider context the key came from, if any
  ~KeyHandle() { EVP_PKEY_free(key); }
};

struct HashHandle {
  EVP_MD_CTX* md = nullptr;
  ALG_ID algid = 0;
  bool finished = false;
  Bytes value;
  std::shared_ptr<ProvHandle> prov;
  ~HashHandle() { EVP_MD_CTX_free(md); }
};

std::shared_ptr<SoftwareKeyProvider> BuiltInProvider();
std::shared_ptr<KeyProvider> FindKeyProviderOfType(const std::u16string& name, DWORD* type);

// Handle tables; Find* give null for an unknown handle.
HCRYPTPROV AddProv(std::shared_ptr<ProvHandle> prov);
std::shared_ptr<ProvHandle> FindProv(HCRYPTPROV handle);
bool RemoveProv(HCRYPTPROV handle);
HCRYPTKEY AddKey(std::shared_ptr<KeyHandle> key);
std::shared_ptr<KeyHandle> FindKey(HCRYPTKEY handle);
bool RemoveKey(HCRYPTKEY handle);
HCRYPTHASH AddHash(std::shared_ptr<HashHandle> hash);
std::shared_ptr<HashHandle> FindHash(HCRYPTHASH handle);
bool RemoveHash(HCRYPTHASH handle);

// The container named by a certificate's key-provider property; 0 or the error.
DWORD OpenCertContainer(PCCERT_CONTEXT cert, std::shared_ptr<ProvHandle>* prov, DWORD* keySpec);

}  // namespace platform_crypt
