// The process's configuration holder: keyinfo.conf read again for every key type a call names, the
// enabled key types and the record of one of them. One lock guards it across apartments.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "certactivex/config/ConfigFile.h"
#include "certactivex/config/KeyTypeInfo.h"

namespace certactivex {

class ConfigHolder {
 public:
  static ConfigHolder& Instance();

  // Re-reads the file; on failure shows the box "initialize config false!".
  bool Init();
  // Init, then the key type's record, under one hold of the lock.
  KeyTypeInfo InitAndFind(const std::string& keyTypeName);
  bool GetKeyInfoConfigList(std::vector<KeyConfigEntry>* list);
  // The first enabled block of that name; an empty record (interfaceType 0) without one.
  KeyTypeInfo FindKeyType(const std::string& keyTypeName);

  // The blocks of a file read elsewhere (tests and the reader's fuzz target).
  static bool EnabledEntries(const ConfigFile& file, std::vector<KeyConfigEntry>* list);
  static KeyTypeInfo RecordOf(const std::vector<KeyConfigEntry>& list, const std::string& keyTypeName);

 private:
  bool InitLocked();

  std::mutex lock_;
  ConfigFile file_;
  bool initialized_ = false;
};

}  // namespace certactivex
