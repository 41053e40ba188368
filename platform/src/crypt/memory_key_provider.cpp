// Key containers held in memory.
#include "crypt_internal.h"
#include "platform/crypt_key.h"

namespace platform_crypt {

// Keeps named containers in a map guarded by one mutex, where creating demands an unused name and
// opening an existing one.
DWORD MemoryKeyProvider::Open(const std::u16string& container, bool create, std::shared_ptr<KeyContainer>* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = containers_.find(container);
  if (create) {
    if (it != containers_.end()) return NTE_EXISTS;
    auto made = std::make_shared<KeyContainer>(container);
    // The map and the caller share one container, so keys set through either are seen by both.
    containers_[container] = made;
    *out = made;
    return 0;
  }
  if (it == containers_.end()) return NTE_BAD_KEYSET;
  *out = it->second;
  return 0;
}

DWORD MemoryKeyProvider::Remove(const std::u16string& container) {
  std::lock_guard<std::mutex> lock(mutex_);
  return containers_.erase(container) ? 0 : NTE_BAD_KEYSET;
}

std::vector<std::u16string> MemoryKeyProvider::List() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::u16string> names;
  for (const auto& entry : containers_) names.push_back(entry.first);
  return names;
}

// There is nothing to write: the container itself is the stored state.
DWORD MemoryKeyProvider::Save(const std::shared_ptr<KeyContainer>& container) {
  (void)container;
  return 0;
}

void MemoryKeyProvider::AddVolatile(const std::shared_ptr<KeyContainer>& container) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces a container of the same name, where Open with create would return NTE_EXISTS.
  containers_[container->Name()] = container;
}

}  // namespace platform_crypt
