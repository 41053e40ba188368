// The file of one registry hive under the configuration root, read and replaced under a file lock so
// that processes sharing the hive lose no writes.
#pragma once

#include <functional>
#include <string>

#include "platform/types.h"
#include "registry_hive.h"

namespace platform {
namespace registry {

class RegistryFile {
 public:
  explicit RegistryFile(std::string hiveName) : name_(std::move(hiveName)) {}

  // ERROR_SUCCESS (a missing file is an empty hive), ERROR_BADDB for a corrupt file, or ERROR_CANTREAD.
  LONG Load(RegistryHive& hive) const;

  // Loads the hive under an exclusive lock, runs edit and writes the hive back when edit succeeds and
  // reports a change. A corrupt file is left as it is and gives ERROR_BADDB.
  LONG Update(const std::function<LONG(RegistryHive&, bool& changed)>& edit) const;

  // Full path of the hive file.
  std::string Path() const;

 private:
  std::string name_;
};

}  // namespace registry
}  // namespace platform
