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
  // Containers made by PFX imports: never written to disk.
  void AddVolatileContainer(const std::shared_ptr<KeyContainer>& container);

 private:
  std::string Folder() const;
  std::string FileFor(const std::u16string& container) const;
  bool Load(const std::u16string& container, std::shared_ptr<KeyContainer>* out);
  std::set<std::u16string> volatile_;
};

}  // namespace platform_crypt
