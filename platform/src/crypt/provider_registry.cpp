// The registry of provider names; the built-in software provider is always present.
#include "crypt_handles.h"
#include "platform/codepage.h"
#include "software_key_provider.h"

namespace platform_crypt {

namespace {

// Maps upper-cased provider names to a type and a shared provider, so lookups ignore case; one
// mutex guards the map, which starts out with the built-in provider.
struct Registration {
  DWORD type;
  std::shared_ptr<KeyProvider> provider;
};

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::u16string Upper(const std::u16string& name) {
  std::u16string out;
  for (char16_t c : name) out.push_back(platform::UpcaseUnit(c));
  return out;
}

std::map<std::u16string, Registration>& Providers() {
  // Allocated once and never destroyed, so it stays usable while the process exits. Callers must
  // hold RegistryMutex, as the map has no lock of its own.
  static auto* providers = new std::map<std::u16string, Registration>{
      {Upper(SOFTWARE_PROV_W), Registration{0, BuiltInProvider()}}};
  return *providers;
}

}  // namespace

std::shared_ptr<SoftwareKeyProvider> BuiltInProvider() {
  // Every caller gets the same instance, so containers added by one are visible to the others.
  static auto* provider = new std::shared_ptr<SoftwareKeyProvider>(std::make_shared<SoftwareKeyProvider>());
  return *provider;
}

void RegisterKeyProvider(const std::u16string& name, DWORD provType, std::shared_ptr<KeyProvider> provider) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // A second registration under the same name replaces the first.
  Providers()[Upper(name)] = Registration{provType, std::move(provider)};
}

void UnregisterKeyProvider(const std::u16string& name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // The built-in name is left in place, in whatever case it is given.
  if (Upper(name) != Upper(SOFTWARE_PROV_W)) Providers().erase(Upper(name));
}

std::shared_ptr<KeyProvider> FindKeyProvider(const std::u16string& name) {
  DWORD type = 0;
  return FindKeyProviderOfType(name, &type);
}

std::shared_ptr<KeyProvider> FindKeyProviderOfType(const std::u16string& name, DWORD* type) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& providers = Providers();
  // An empty name selects the built-in provider.
  auto it = providers.find(Upper(name.empty() ? std::u16string(SOFTWARE_PROV_W) : name));
  // When nothing is found, *type is left as it was.
  if (it == providers.end()) return nullptr;
  *type = it->second.type;
  return it->second.provider;
}

}  // namespace platform_crypt
