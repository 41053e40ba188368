// Private-profile (INI) files: a damaged or hostile file read through the Windows profile calls.
// Input: one byte choosing the buffer size and switches, then the file's bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/fuzz_check.h"
#include "common/temp_root.h"
#include "platform/profile.h"

namespace {

const char kFile[] = "fuzz.ini";
const char16_t kWideFile[] = u"fuzz.ini";
const size_t kMaxNames = 8;

// Zero-terminated names of a double-zero list, at most kMaxNames of them.
template <typename C>
std::vector<std::basic_string<C>> Names(const C* list, DWORD returned) {
  // Both bounds are needed: a zero where a name should start ends the list, and returned ends one
  // that was cut before its closing zero. For "a", zero, "bc", zero with returned 4, the names are
  // "a" and "bc".
  std::vector<std::basic_string<C>> names;
  DWORD i = 0;
  while (i < returned && list[i] && names.size() < kMaxNames) {
    std::basic_string<C> name;
    while (i < returned && list[i]) name.push_back(list[i++]);
    names.push_back(name);
    ++i;
  }
  return names;
}

// Every read goes into an exact-size buffer of nSize characters.
template <typename C, typename Get>
DWORD Read(const C* app, const C* key, DWORD size, std::basic_string<C>& out, Get get) {
  std::unique_ptr<C[]> buf(new C[size]);
  DWORD n = get(app, key, buf.get(), size);
  // The count leaves out the terminating zero, which needs a place of its own, so a full buffer of
  // 6 holds at most 5 characters. A size of 0 has no room even for that zero and is exempt.
  FUZZ_CHECK(size == 0 || n < size);
  // Assigning by count keeps the zeros between names, which a plain C string copy would lose and
  // Names depends on.
  out.assign(buf.get(), n);
  return n;
}

void ReadNarrow(DWORD size) {
  auto get = [](LPCSTR app, LPCSTR key, LPSTR buf, DWORD n) {
    return GetPrivateProfileStringA(app, key, "dflt", buf, n, kFile);
  };
  std::string sections;
  DWORD n = Read<char>(nullptr, nullptr, 4096, sections, get);
  for (const std::string& app : Names(sections.c_str(), n)) {
    std::string keys;
    DWORD k = Read<char>(app.c_str(), nullptr, 4096, keys, get);
    Read<char>(app.c_str(), nullptr, size, keys, get);
    for (const std::string& key : Names(keys.c_str(), k)) {
      std::string value;
      Read<char>(app.c_str(), key.c_str(), size, value, get);
      Read<char>(app.c_str(), key.c_str(), 4096, value, get);
      GetPrivateProfileIntA(app.c_str(), key.c_str(), -7, kFile);
    }
  }
  std::string small;
  Read<char>(nullptr, nullptr, size, small, get);
}

void ReadWide(DWORD size) {
  auto get = [](LPCWSTR app, LPCWSTR key, LPWSTR buf, DWORD n) {
    return GetPrivateProfileStringW(app, key, u"dflt", buf, n, kWideFile);
  };
  std::u16string sections;
  DWORD n = Read<char16_t>(nullptr, nullptr, 4096, sections, get);
  for (const std::u16string& app : Names(sections.c_str(), n)) {
    std::u16string keys;
    // The key list is itself read at the input's size, so its last name may be cut. The reads
    // below then ask for a key the file may not have, which brings in the default value. A size of
    // 1 leaves no keys at all.
    DWORD k = Read<char16_t>(app.c_str(), nullptr, size, keys, get);
    for (const std::u16string& key : Names(keys.c_str(), k)) {
      std::u16string value;
      Read<char16_t>(app.c_str(), key.c_str(), size, value, get);
      GetPrivateProfileIntW(app.c_str(), key.c_str(), 3, kWideFile);
    }
  }
}

// A value written into the damaged file reads back as written.
void WriteAndReadBack() {
  // A refused write is accepted as an answer to a damaged file; a write that reports success has
  // to be readable.
  if (!WritePrivateProfileStringA("FuzzSection", "FuzzKey", "written value", kFile)) return;
  char buf[64];
  DWORD n = GetPrivateProfileStringA("FuzzSection", "FuzzKey", "", buf, sizeof buf, kFile);
  // The text has 13 characters. A missing key would give the empty default and a count of 0, so
  // the check also catches a write that was lost.
  FUZZ_CHECK(n == 13 && std::strcmp(buf, "written value") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const uint8_t control = data[0];
  // Windows looks for a profile name without a path in the Windows directory, so the file goes
  // where the bare kFile name is expected to lead.
  const std::string path = fuzz::TempRoot() + "/Windows/" + kFile;
  if (!fuzz::WriteWholeFile(path, data + 1, size - 1)) return 0;
  // The low six bits give a size of 1 to 64 and the top bit asks for the write: control 0x85 means
  // 6 characters and a write.
  const DWORD bufferSize = (control & 0x3F) + 1;
  ReadNarrow(bufferSize);
  ReadWide(bufferSize);
  // Writing changes the file, so it comes after the reads, which are to see the input's own bytes.
  if (control & 0x80) WriteAndReadBack();
  return 0;
}
