// keydefault.conf: a damaged or hostile file read through the configuration reader and its lookups.
#include <cstdint>
#include <string>
#include <vector>

#include "common/fuzz_check.h"
#include "common/temp_root.h"
#include "signcom/config/ConfigKeyInfoMgr.h"
#include "signcom/config/ConfigTextParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  signcom::ConfigStore store;
  bool ok = signcom::ConfigTextParser::Parse(text, store);
  signcom::ConfigStore again;
  // Parsing the same text twice must give the same result and entry count, so nothing may carry
  // over from one parse to the next.
  FUZZ_CHECK(signcom::ConfigTextParser::Parse(text, again) == ok && again.size() == store.size());

  const std::string path = fuzz::TempRoot() + "/keydefault.conf";
  if (!fuzz::WriteWholeFile(path, data, size)) return 0;
  signcom::ConfigKeyInfoMgr config;
  // Reading through the file must agree with parsing the text in memory.
  FUZZ_CHECK(config.Parse(path) == ok);
  std::vector<signcom::KeyInfoEntry> list;
  config.GetKeyInfoList(list);
  config.IsKnownSkfDll("velka_brio.dll");
  // The lookups run even after a failed parse, and this text must be non-empty then too.
  FUZZ_CHECK(!config.GetPexoInitErr().empty());
  return 0;
}
