// The certificate control's keyinfo.conf reader: a damaged or hostile file, then the key-type list
// and records built from whatever it read.
#include <cstdint>
#include <string>
#include <vector>

#include "certactivex/config/ConfigFile.h"
#include "certactivex/config/ConfigHolder.h"
#include "common/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  certactivex::ConfigFile file;
  file.SetText(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<certactivex::KeyConfigEntry> list;
  bool listed = certactivex::ConfigHolder::EnabledEntries(file, &list);
  FUZZ_CHECK(listed || list.empty());
  for (size_t i = 0; i < list.size() && i < 8; ++i) {
    certactivex::KeyTypeInfo record = certactivex::ConfigHolder::RecordOf(list, list[i].keyTypeName);
    // The first enabled block of the name answers, at its place in the list.
    FUZZ_CHECK(record.keyTypeName == list[i].keyTypeName);
    FUZZ_CHECK(!record.keyId.empty() && std::stoul(record.keyId) <= i + 1);
    FUZZ_CHECK(record.interfaceType == list[std::stoul(record.keyId) - 1].interfaceType);
  }
  return 0;
}
