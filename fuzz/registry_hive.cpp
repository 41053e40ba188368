// Registry hive files: a damaged hive parsed directly and through the registry calls.
// Input: the hive file's bytes.
#include <cstdint>
#include <memory>
#include <string>

#include "common/fuzz_check.h"
#include "common/temp_root.h"
#include "platform/registry.h"
#include "registry_hive.h"

namespace {

using platform::registry::RegistryHive;

// A hive that parses writes out to text that parses to the same hive.
void RoundTrip(const std::string& text) {
  RegistryHive hive;
  if (!hive.Parse(text)) return;
  // The input's own text may differ from what is written out, so the comparison is between the
  // first and second output, which must be identical.
  const std::string once = hive.Serialize();
  RegistryHive again;
  FUZZ_CHECK(again.Parse(once));
  FUZZ_CHECK(again.Serialize() == once);
}

// Walks keys and values through the registry calls, with exact-size buffers.
void Walk(HKEY key, int depth) {
  for (DWORD i = 0; i < 16; ++i) {
    // The first attempt uses small areas, 8 characters and 16 bytes, so that longer entries meet
    // the too-small path. Its errors are ignored, except the one that says the list has ended.
    DWORD nameLen = 8;
    std::unique_ptr<char16_t[]> name(new char16_t[nameLen]);
    DWORD type = 0, dataLen = 16;
    std::unique_ptr<BYTE[]> data(new BYTE[dataLen]);
    LSTATUS rc = RegEnumValueW(key, i, name.get(), &nameLen, nullptr, &type, data.get(), &dataLen);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    DWORD bigNameLen = 512, bigDataLen = 0;
    std::unique_ptr<char16_t[]> bigName(new char16_t[bigNameLen]);
    // A null data pointer asks for the size alone, which then sets the exact allocation for the
    // query by name.
    rc = RegEnumValueW(key, i, bigName.get(), &bigNameLen, nullptr, &type, nullptr, &bigDataLen);
    if (rc == ERROR_SUCCESS) {
      std::unique_ptr<BYTE[]> value(new BYTE[bigDataLen ? bigDataLen : 1]);
      DWORD valueLen = bigDataLen;
      RegQueryValueExW(key, bigName.get(), nullptr, &type, value.get(), &valueLen);
      char narrow[32];
      DWORD narrowLen = sizeof narrow;
      RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(narrow), &narrowLen);
    }
  }
  // Values are still read at depth 4, but its subkeys are not opened. A walk from 0 thus covers
  // five levels, and at 16 subkeys a level it stays bounded however deep the hive nests.
  if (depth >= 4) return;
  for (DWORD i = 0; i < 16; ++i) {
    // The call replaces the length with that of the name found, so it is set to the full capacity
    // again for each index.
    DWORD nameLen = 256;
    std::unique_ptr<char16_t[]> name(new char16_t[nameLen]);
    LSTATUS rc = RegEnumKeyExW(key, i, name.get(), &nameLen, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    HKEY sub = nullptr;
    if (RegOpenKeyExW(key, name.get(), 0, KEY_READ, &sub) == ERROR_SUCCESS) {
      Walk(sub, depth + 1);
      RegCloseKey(sub);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  RoundTrip(text);

  const std::string path = fuzz::TempRoot() + "/registry/HKEY_CURRENT_USER.hive";
  // The hive has to be on disk before the walk, since the registry calls take a key and not the
  // text parsed above.
  if (!fuzz::WriteWholeFile(path, data, size)) return 0;
  Walk(HKEY_CURRENT_USER, 0);
  HKEY classes = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &classes) == ERROR_SUCCESS) {
    // Starting at depth 2 leaves three levels, 2 to 4, for this second walk.
    Walk(classes, 2);
    RegCloseKey(classes);
  }
  return 0;
}
