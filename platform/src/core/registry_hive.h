// One registry hive in memory: a tree of keys with typed values, and its text file form.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {
namespace registry {

using Name = std::u16string;
using KeyPath = std::vector<Name>;

struct RegistryValue {
  Name name;  // empty: the key's default value
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct RegistryKey {
  Name name;
  std::vector<RegistryValue> values;                         // in the order they were created
  std::map<Name, std::unique_ptr<RegistryKey>> subkeys;      // by upper-case name

  RegistryKey* Subkey(const Name& name) const;
  RegistryKey& AddSubkey(const Name& name);
  bool RemoveSubkey(const Name& name);
  const RegistryValue* Value(const Name& name) const;
  void SetValue(const Name& name, DWORD type, std::vector<BYTE> data);
  bool RemoveValue(const Name& name);
};

// Upper-case form of a key or value name, for comparisons that ignore case.
Name Fold(const Name& name);

class RegistryHive {
 public:
  RegistryHive();

  // Parses the file form; false when the text is not a valid hive.
  bool Parse(const std::string& text);
  std::string Serialize() const;

  RegistryKey& Root() { return *root_; }
  const RegistryKey& Root() const { return *root_; }

  RegistryKey* Find(const KeyPath& path) const;
  // Creates the missing keys of the path; created tells whether the last one was new.
  RegistryKey& Create(const KeyPath& path, bool* created);
  // Removes the key at the path with everything below it; false when there is none.
  bool Remove(const KeyPath& path);

 private:
  std::unique_ptr<RegistryKey> root_;
};

}  // namespace registry
}  // namespace platform
