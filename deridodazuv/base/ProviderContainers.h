// The key containers of a CryptoAPI provider, as both key managers list and delete them.
#pragma once

#include <string>
#include <vector>

namespace deridodazuv {

// The provider's container names (narrow, in enumeration order) through PP_ENUMCONTAINERS with a
// 2048-byte buffer; false when the provider is not named or cannot be opened.
bool EnumProviderContainers(const std::u16string& provider, std::vector<std::string>* names);
// CRYPT_DELETEKEYSET of one container (a narrow ANSI name) of the provider, PROV_RSA_FULL; false
// without touching any provider when either name is empty.
bool DeleteProviderContainer(const std::string& container, const std::u16string& provider);

}  // namespace deridodazuv
