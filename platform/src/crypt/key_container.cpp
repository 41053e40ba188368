// A named key container: one key per key slot (AT_KEYEXCHANGE or AT_SIGNATURE).
#include "crypt_internal.h"
#include "platform/crypt_key.h"

namespace platform_crypt {

// Holds at most one key per slot under a mutex, owning one reference to each and handing out
// further references of their own.
KeyContainer::KeyContainer(std::u16string name) : name_(std::move(name)) {}

KeyContainer::~KeyContainer() {
  for (auto& entry : keys_) EVP_PKEY_free(entry.second.key);
}

void KeyContainer::SetKey(DWORD keySpec, EVP_PKEY* key, bool exportable) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The new reference is taken before the old one is dropped, so setting the same key again cannot
  // free it.
  EVP_PKEY_up_ref(key);
  auto it = keys_.find(keySpec);
  if (it != keys_.end()) EVP_PKEY_free(it->second.key);
  keys_[keySpec] = Entry{key, exportable};
}

EVP_PKEY* KeyContainer::GetKey(DWORD keySpec, bool* exportable) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = keys_.find(keySpec);
  if (it == keys_.end()) return nullptr;
  // The caller receives its own reference and must free it, even if the slot is replaced
  // meanwhile.
  EVP_PKEY_up_ref(it->second.key);
  if (exportable) *exportable = it->second.exportable;
  return it->second.key;
}

std::vector<DWORD> KeyContainer::KeySpecs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DWORD> keySpecs;
  for (const auto& entry : keys_) keySpecs.push_back(entry.first);
  return keySpecs;
}

}  // namespace platform_crypt
