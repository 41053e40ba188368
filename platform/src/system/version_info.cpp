#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../core/kernel_text.h"
#include "platform/lasterror.h"
#include "platform/paths.h"
#include "platform/winver.h"

namespace {

constexpr DWORD kRtVersion = 16;
constexpr size_t kMaxFileBytes = 256u << 20;

class Image {
 public:
  explicit Image(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}
  bool Read16(size_t at, WORD* value) const { return Read(at, value, 2); }
  bool Read32(size_t at, DWORD* value) const { return Read(at, value, 4); }
  const std::vector<BYTE>& bytes() const { return bytes_; }

 private:
  bool Read(size_t at, void* out, size_t size) const {
    if (at > bytes_.size() || bytes_.size() - at < size) return false;
    std::memcpy(out, bytes_.data() + at, size);
    return true;
  }
  std::vector<BYTE> bytes_;
};

struct Section {
  DWORD virtualAddress, virtualSize, rawSize, rawOffset;
};

bool RvaToOffset(const std::vector<Section>& sections, DWORD rva, size_t* offset) {
  for (const auto& s : sections) {
    DWORD span = std::max(s.virtualSize, s.rawSize);
    if (rva >= s.virtualAddress && rva - s.virtualAddress < span && rva - s.virtualAddress < s.rawSize) {
      *offset = static_cast<size_t>(s.rawOffset) + (rva - s.virtualAddress);
      return true;
    }
  }
  return false;
}

// The first entry of a resource directory whose ID matches (any when wanted is 0): its offset field.
bool FindEntry(const Image& image, size_t base, size_t directory, DWORD wanted, DWORD* target) {
  WORD named = 0, ids = 0;
  if (!image.Read16(directory + 12, &named) || !image.Read16(directory + 14, &ids)) return false;
  for (size_t i = 0; i < static_cast<size_t>(named) + ids; ++i) {
    DWORD name = 0, offset = 0;
    if (!image.Read32(directory + 16 + i * 8, &name) || !image.Read32(directory + 20 + i * 8, &offset)) return false;
    if (wanted == 0 || (!(name & 0x80000000u) && name == wanted)) {
      *target = offset;
      return true;
    }
  }
  (void)base;
  return false;
}

// The section ".version_resource" of a 64-bit little-endian ELF image (the suite's own modules).
bool ElfVersionResource(const Image& image, std::vector<BYTE>* resource) {
  static const BYTE kMagic[] = {0x7F, 'E', 'L', 'F', 2, 1};
  const auto& bytes = image.bytes();
  if (bytes.size() < 64 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  uint64_t tableOffset = 0;
  WORD entrySize = 0, count = 0, namesIndex = 0;
  std::memcpy(&tableOffset, bytes.data() + 0x28, 8);
  if (!image.Read16(0x3A, &entrySize) || !image.Read16(0x3C, &count) || !image.Read16(0x3E, &namesIndex) ||
      entrySize < 64 || namesIndex >= count || tableOffset > bytes.size())
    return false;
  auto section = [&](size_t index, DWORD* name, uint64_t* offset, uint64_t* size) {
    size_t at = static_cast<size_t>(tableOffset) + index * entrySize;
    if (at > bytes.size() || bytes.size() - at < 64 || !image.Read32(at, name)) return false;
    std::memcpy(offset, bytes.data() + at + 0x18, 8);
    std::memcpy(size, bytes.data() + at + 0x20, 8);
    return *offset <= bytes.size() && *size <= bytes.size() - *offset;
  };
  DWORD ignored = 0;
  uint64_t namesOffset = 0, namesSize = 0;
  if (!section(namesIndex, &ignored, &namesOffset, &namesSize)) return false;
  static const char kName[] = ".version_resource";
  for (size_t i = 0; i < count; ++i) {
    DWORD name = 0;
    uint64_t offset = 0, size = 0;
    if (!section(i, &name, &offset, &size) || name >= namesSize || namesSize - name < sizeof kName) continue;
    if (std::memcmp(bytes.data() + namesOffset + name, kName, sizeof kName) != 0) continue;
    WORD length = 0;
    if (size < 6 || !image.Read16(static_cast<size_t>(offset), &length) || length > size) return false;
    resource->assign(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + length));
    return true;
  }
  return false;
}

// The version resource of a PE image.
bool PeVersionResource(const Image& image, std::vector<BYTE>* resource) {
  WORD mz = 0, magic = 0, sectionCount = 0, optionalSize = 0;
  DWORD peOffset = 0, signature = 0;
  if (!image.Read16(0, &mz) || mz != 0x5A4D || !image.Read32(0x3C, &peOffset)) return false;
  if (!image.Read32(peOffset, &signature) || signature != 0x00004550) return false;
  size_t coff = static_cast<size_t>(peOffset) + 4;
  if (!image.Read16(coff + 2, &sectionCount) || !image.Read16(coff + 16, &optionalSize)) return false;
  size_t optional = coff + 20;
  if (!image.Read16(optional, &magic) || (magic != 0x10B && magic != 0x20B)) return false;
  size_t directories = optional + (magic == 0x10B ? 96 : 112);
  DWORD resourceRva = 0, resourceSize = 0;
  if (directories + 24 > optional + optionalSize || !image.Read32(directories + 16, &resourceRva) ||
      !image.Read32(directories + 20, &resourceSize) || resourceRva == 0)
    return false;
  std::vector<Section> sections;
  size_t table = optional + optionalSize;
  for (size_t i = 0; i < sectionCount; ++i) {
    Section s{};
    size_t at = table + i * 40;
    if (!image.Read32(at + 8, &s.virtualSize) || !image.Read32(at + 12, &s.virtualAddress) ||
        !image.Read32(at + 16, &s.rawSize) || !image.Read32(at + 20, &s.rawOffset))
      return false;
    sections.push_back(s);
  }
  size_t root = 0;
  if (!RvaToOffset(sections, resourceRva, &root)) return false;
  // Type RT_VERSION, then the first name and the first language.
  DWORD offset = 0;
  if (!FindEntry(image, root, root, kRtVersion, &offset) || !(offset & 0x80000000u)) return false;
  if (!FindEntry(image, root, root + (offset & 0x7FFFFFFFu), 0, &offset) || !(offset & 0x80000000u)) return false;
  if (!FindEntry(image, root, root + (offset & 0x7FFFFFFFu), 0, &offset) || (offset & 0x80000000u)) return false;
  DWORD dataRva = 0, dataSize = 0;
  size_t dataOffset = 0;
  if (!image.Read32(root + offset, &dataRva) || !image.Read32(root + offset + 4, &dataSize) ||
      !RvaToOffset(sections, dataRva, &dataOffset) || dataOffset > image.bytes().size() ||
      image.bytes().size() - dataOffset < dataSize)
    return false;
  resource->assign(image.bytes().begin() + static_cast<long>(dataOffset),
                   image.bytes().begin() + static_cast<long>(dataOffset + dataSize));
  return true;
}

// One block of the version tree: its key, where its value lies and where its children begin and end.
struct VersionBlock {
  size_t start = 0, end = 0;  // end: start plus the block's length
  std::u16string key;
  size_t value = 0, valueBytes = 0, valueLength = 0, children = 0;
  bool text = false;
};

size_t Align4(size_t at) { return (at + 3) & ~static_cast<size_t>(3); }

// The block at start, which must end by limit.
bool ReadBlock(const BYTE* bytes, size_t start, size_t limit, VersionBlock* block) {
  WORD length = 0, valueLength = 0, type = 0;
  if (start + 6 > limit) return false;
  std::memcpy(&length, bytes + start, 2);
  std::memcpy(&valueLength, bytes + start + 2, 2);
  std::memcpy(&type, bytes + start + 4, 2);
  if (length < 6 || start + length > limit) return false;
  block->start = start;
  block->end = start + length;
  block->key.clear();
  size_t at = start + 6;
  for (;; at += 2) {
    if (at + 2 > block->end) return false;
    char16_t c = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
    if (c == 0) break;
    block->key += c;
  }
  block->text = type == 1;
  block->valueLength = valueLength;
  block->valueBytes = block->text ? valueLength * 2u : valueLength;
  block->value = Align4(at + 2);
  if (block->value > block->end || block->end - block->value < block->valueBytes) return false;
  block->children = Align4(block->value + block->valueBytes);
  return true;
}

bool SameKey(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? a[i] + 32 : a[i];
    char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? b[i] + 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

// The child of parent whose key is name (letter case ignored).
bool FindChild(const BYTE* bytes, const VersionBlock& parent, const std::u16string& name, VersionBlock* child) {
  for (size_t at = parent.children; at + 6 <= parent.end;) {
    VersionBlock block;
    if (!ReadBlock(bytes, at, parent.end, &block)) return false;
    if (SameKey(block.key, name)) {
      *child = block;
      return true;
    }
    at = Align4(block.end);
  }
  return false;
}

// "\\StringFileInfo\\080404b0\\ProductName" as its parts; "\\" as none.
std::vector<std::u16string> PathParts(const std::u16string& path) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t c : path) {
    if (c == u'\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

bool LoadResource(LPCWSTR path, std::vector<BYTE>* resource) {
  if (!path) return SetLastError(ERROR_INVALID_PARAMETER), false;
  std::ifstream in(platform::HostPath(platform::text::Utf16ToUtf8(path)), std::ios::binary);
  if (!in) return SetLastError(ERROR_FILE_NOT_FOUND), false;
  std::vector<BYTE> bytes;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > kMaxFileBytes) return SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND), false;
  }
  Image image(std::move(bytes));
  if (!PeVersionResource(image, resource) && !ElfVersionResource(image, resource))
    return SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND), false;
  return true;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  std::vector<BYTE> resource;
  if (!LoadResource(lptstrFilename, &resource)) return 0;
  return static_cast<DWORD>(resource.size());
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  std::vector<BYTE> resource;
  if (!LoadResource(lptstrFilename, &resource)) return FALSE;
  std::memcpy(lpData, resource.data(), std::min<size_t>(dwLen, resource.size()));
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  auto* bytes = static_cast<const BYTE*>(pBlock);
  WORD rootLength = 0;
  std::memcpy(&rootLength, bytes, 2);
  VersionBlock root;
  if (!ReadBlock(bytes, 0, rootLength, &root) || root.key != u"VS_VERSION_INFO")
    return SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND), FALSE;
  VersionBlock found = root;
  for (const std::u16string& part : PathParts(lpSubBlock)) {
    if (!FindChild(bytes, found, part, &found)) return SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND), FALSE;
  }
  if (found.start == root.start) {
    DWORD signature = 0;
    if (found.valueBytes < sizeof(VS_FIXEDFILEINFO)) return SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND), FALSE;
    std::memcpy(&signature, bytes + found.value, 4);
    if (signature != VS_FFI_SIGNATURE) return SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND), FALSE;
    *lplpBuffer = const_cast<BYTE*>(bytes + found.value);
    *puLen = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  *lplpBuffer = const_cast<BYTE*>(bytes + found.value);
  *puLen = found.text ? static_cast<UINT>(found.valueLength) : static_cast<UINT>(found.valueBytes);
  return TRUE;
}
