/*
 * Lists and deletes the key containers of a named CryptoAPI provider, acquiring the provider anew
 * on each call. Listing works through a context without key access and releases it at the end.
 */
#include "deridodazuv/base/ProviderContainers.h"

#include <cstring>

#include "platform/codepage.h"
#include "platform/crypt_key.h"

namespace deridodazuv {

bool EnumProviderContainers(const std::u16string& provider, std::vector<std::string>* names) {
  names->clear();
  if (provider.empty()) return false;  // the default provider is not the key type's
  HCRYPTPROV handle = 0;
  if (!CryptAcquireContextW(&handle, nullptr, provider.c_str(), PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
  BYTE buffer[2048];
  for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
    // The call overwrites length with the size it returned, so each pass sets it back to the whole
    // buffer.
    DWORD length = sizeof buffer;
    if (!CryptGetProvParam(handle, PP_ENUMCONTAINERS, buffer, &length, flags)) break;
    size_t used = strnlen(reinterpret_cast<const char*>(buffer), length);
    names->emplace_back(reinterpret_cast<const char*>(buffer), used);
  }
  CryptReleaseContext(handle, 0);
  return true;
}

bool DeleteProviderContainer(const std::string& container, const std::u16string& provider) {
  if (provider.empty() || container.empty()) return false;
  std::u16string wide = platform::MultiByteToWide(CP_ACP, container);
  HCRYPTPROV handle = 0;
  // With CRYPT_DELETEKEYSET the acquire call itself deletes the container and yields no usable
  // handle, so nothing is released.
  return CryptAcquireContextW(&handle, wide.c_str(), provider.c_str(), PROV_RSA_FULL, CRYPT_DELETEKEYSET) != FALSE;
}

}  // namespace deridodazuv
