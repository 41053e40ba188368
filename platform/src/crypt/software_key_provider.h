// The built-in software provider: containers in memory, persisted ones as owner-only files.
#pragma once

#include <set>

#include "platform/crypt_key.h"

namespace platform_crypt {

class SoftwareKeyProvider : public MemoryKeyProvider {
 public:
  DWORD Open(const std::u16string& container, bool create, std::shared_ptr<KeyContainer>* out) override;
  DWORD Remove(const std::u16string& container) override;
  std::vector<std::u16string> List() override;
  DWORD Save(const std::shared_ptr<KeyContainer>& container) override;
  // Containers made by PFX imports: never written to disk, and gone once no certificate context or
  // provider handle holds them.
  void AddVolatileContainer(const std::shared_ptr<KeyContainer>& container);
  // The volatile container of the name, or null.
  std::shared_ptr<KeyContainer> HeldVolatile(const std::u16string& container);
  // Makes a volatile container persistent (its certificate was saved to a system store).
  DWORD Persist(const std::shared_ptr<KeyContainer>& container);

 private:
  std::string Folder() const;
  std::string FileFor(const std::u16string& container) const;
  bool Load(const std::u16string& container, std::shared_ptr<KeyContainer>* out);
  // The volatile container of the name, or null (an expired entry is dropped). Called locked.
  std::shared_ptr<KeyContainer> FindVolatile(const std::u16string& container);
  std::map<std::u16string, std::weak_ptr<KeyContainer>> volatile_;
};

}  // namespace platform_crypt
