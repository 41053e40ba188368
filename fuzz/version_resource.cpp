// Version resources of damaged files: a PE or ELF file read as a host reads a module's version, the
// size, the copy into a buffer of exactly that size (and into one of half of it), then the queries of
// the fixed record, the translation table and a string of the first translation. Every value answered
// lies inside the buffer it was read from.
// Input: the file's bytes.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/fuzz_check.h"
#include "common/temp_root.h"
#include "platform/lasterror.h"
#include "platform/winver.h"

namespace {

const char16_t kTranslation[] = u"\\VarFileInfo\\Translation";

// The value at path, touched byte by byte; the bytes a caller may read lie inside the buffer.
bool Query(const BYTE* buffer, size_t size, const std::u16string& path, size_t* length, const BYTE** value) {
  LPVOID found = nullptr;
  UINT answered = 0;
  if (!VerQueryValueW(buffer, path.c_str(), &found, &answered)) {
    FUZZ_CHECK(GetLastError() == ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  auto* at = static_cast<const BYTE*>(found);
  FUZZ_CHECK(at >= buffer && at <= buffer + size && answered <= static_cast<size_t>(buffer + size - at));
  volatile BYTE sum = 0;
  for (UINT i = 0; i < answered; ++i) sum = sum + at[i];
  *length = answered;
  *value = at;
  return true;
}

// "\\StringFileInfo\\<language><code page>\\FileVersion" of the translation's first entry.
std::u16string StringPath(const BYTE* translation, size_t length) {
  unsigned language = 0x0804, codePage = 1200;
  if (length >= 4) {
    language = translation[0] | (translation[1] << 8);
    codePage = translation[2] | (translation[3] << 8);
  }
  char key[9];
  std::snprintf(key, sizeof key, "%04x%04x", language & 0xFFFF, codePage & 0xFFFF);
  return u"\\StringFileInfo\\" + std::u16string(key, key + 8) + u"\\FileVersion";
}

void QueryAll(const BYTE* buffer, size_t size) {
  size_t length = 0;
  const BYTE* value = nullptr;
  if (Query(buffer, size, u"\\", &length, &value)) {
    FUZZ_CHECK(length == sizeof(VS_FIXEDFILEINFO));
    FUZZ_CHECK(value[0] == 0xBD && value[1] == 0x04 && value[2] == 0xEF && value[3] == 0xFE);
  }
  const BYTE* translation = nullptr;
  size_t translationLength = 0;
  if (!Query(buffer, size, kTranslation, &translationLength, &translation)) translationLength = 0;
  Query(buffer, size, StringPath(translation, translationLength), &length, &value);
}

// The resource copied into an area of exactly room bytes, then queried there.
void CopyAndQuery(const std::u16string& path, DWORD room) {
  std::unique_ptr<BYTE[]> buffer(new BYTE[room]);
  FUZZ_CHECK(GetFileVersionInfoW(path.c_str(), 0, room, buffer.get()));
  QueryAll(buffer.get(), room);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string file = fuzz::TempRoot() + "/module.dll";
  if (!fuzz::WriteWholeFile(file, data, size)) return 0;
  const std::u16string path(file.begin(), file.end());
  DWORD handle = 0;
  DWORD resourceSize = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (resourceSize == 0) {
    DWORD error = GetLastError();
    FUZZ_CHECK(error == ERROR_RESOURCE_TYPE_NOT_FOUND || error == ERROR_INVALID_DATA);
    return 0;
  }
  CopyAndQuery(path, resourceSize);
  if (resourceSize / 2 >= 6) CopyAndQuery(path, resourceSize / 2);
  return 0;
}
