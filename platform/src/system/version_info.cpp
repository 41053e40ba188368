/*
 * Reads version resources from PE and ELF files and answers queries on them. LoadResource reads a
 * file, finds the resource by format and keeps just its root block. GetFileVersionInfoW copies
 * that block to the caller, and VerQueryValueW later walks the copy as a tree of nested blocks
 * without touching the file. Offsets and lengths in the file are checked against the enclosing
 * range before use, by Span while finding the resource and by ReadBlock within the tree.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../core/kernel_text.h"
#include "platform/lasterror.h"
#include "platform/paths.h"
#include "platform/winver.h"

namespace {

constexpr DWORD kRtVersion = 16;
// 256 MiB; LoadResource gives up on a larger file, as the whole file is held in memory.
constexpr size_t kMaxFileBytes = 256u << 20;
constexpr size_t kBlockHeader = 6;  // wLength, wValueLength, wType

// A range of the file's bytes: every read and every part taken from it lies inside it.
class Span {
 public:
  Span() = default;
  Span(const BYTE* data, size_t size) : data_(data), size_(size) {}
  bool Read16(uint64_t at, WORD* value) const { return Read(at, value, 2); }
  bool Read32(uint64_t at, DWORD* value) const { return Read(at, value, 4); }
  bool Read64(uint64_t at, uint64_t* value) const { return Read(at, value, 8); }
  bool Part(uint64_t at, uint64_t size, Span* part) const {
    // Comparing by subtraction avoids a sum that could wrap around for a huge offset from the
    // file. With 100 bytes, offset 90 and size 20, only 10 remain, so the part is refused.
    if (at > size_ || size > size_ - at) return false;
    *part = Span(data_ + at, static_cast<size_t>(size));
    return true;
  }
  const BYTE* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  bool Read(uint64_t at, void* out, size_t size) const {
    if (at > size_ || size_ - at < size) return false;
    // memcpy is used because values in the file need not be aligned for their type.
    std::memcpy(out, data_ + at, size);
    return true;
  }
  const BYTE* data_ = nullptr;
  size_t size_ = 0;
};

// A PE section: its virtual address and its raw data in the file.
struct Section {
  DWORD virtualAddress = 0;
  Span raw;
};

// The size bytes at rva, which must lie inside one section's raw data.
bool RvaToSpan(const std::vector<Section>& sections, DWORD rva, DWORD size, Span* span) {
  for (const auto& s : sections) {
    // For a section at 0x3000, address 0x3050 becomes offset 0x50 in its raw data. The lower bound
    // is tested first, since the unsigned subtraction would wrap otherwise. The section that holds
    // the start decides; a range running past its raw data fails.
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.raw.size())
      return s.raw.Part(rva - s.virtualAddress, size, span);
  }
  return false;
}

// The first entry of the resource directory at directory whose ID matches (any when wanted is 0): its
// offset field. Offsets count from the start of the resources.
bool FindEntry(const Span& resources, uint64_t directory, DWORD wanted, DWORD* target) {
  // A resource directory is a 16-byte header, with its two entry counts at offsets 12 and 14,
  // followed by entries of 8 bytes. The third entry therefore starts at directory + 32.
  WORD named = 0, ids = 0;
  if (!resources.Read16(directory + 12, &named) || !resources.Read16(directory + 14, &ids)) return false;
  for (uint64_t i = 0; i < static_cast<uint64_t>(named) + ids; ++i) {
    DWORD name = 0, offset = 0;
    if (!resources.Read32(directory + 16 + i * 8, &name) || !resources.Read32(directory + 20 + i * 8, &offset))
      return false;
    // The high bit of the first field marks an entry identified by a string, which cannot match a
    // number.
    if (wanted == 0 || (!(name & 0x80000000u) && name == wanted)) {
      *target = offset;
      return true;
    }
  }
  return false;
}

// The section ".version_resource" of a 64-bit little-endian ELF image (the suite's own modules).
bool ElfVersionResource(const Span& file, Span* resource) {
  static const BYTE kMagic[] = {0x7F, 'E', 'L', 'F', 2, 1};
  if (file.size() < 64 || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) return false;
  uint64_t tableOffset = 0;
  WORD entrySize = 0, count = 0, namesIndex = 0;
  // These are the section header table's offset, entry size and count, and the index of the
  // section that holds the section names. An entry must have room for the 64 header bytes read
  // below.
  if (!file.Read64(0x28, &tableOffset) || !file.Read16(0x3A, &entrySize) || !file.Read16(0x3C, &count) ||
      !file.Read16(0x3E, &namesIndex) || entrySize < 64 || namesIndex >= count)
    return false;
  // A section's name offset and its bytes.
  auto section = [&](uint64_t index, DWORD* name, Span* bytes) {
    Span header;
    uint64_t offset = 0, size = 0;
    return file.Part(tableOffset + index * entrySize, 64, &header) && header.Read32(0, name) &&
           header.Read64(0x18, &offset) && header.Read64(0x20, &size) && file.Part(offset, size, bytes);
  };
  DWORD ignored = 0;
  Span names;
  // Keeping tableOffset within the file ensures that adding index * entrySize, a product of two
  // 16-bit values, cannot wrap.
  if (tableOffset > file.size() || !section(namesIndex, &ignored, &names)) return false;
  static const char kName[] = ".version_resource";
  for (uint64_t i = 0; i < count; ++i) {
    DWORD name = 0;
    Span bytes, text;
    // sizeof kName counts the terminating null, so a longer name that merely starts the same way
    // does not match. A section that cannot be read is skipped and the search goes on.
    if (!section(i, &name, &bytes) || !names.Part(name, sizeof kName, &text)) continue;
    if (std::memcmp(text.data(), kName, sizeof kName) != 0) continue;
    *resource = bytes;
    return true;
  }
  return false;
}

// The version resource of a PE image.
bool PeVersionResource(const Span& file, Span* resource) {
  WORD mz = 0, magic = 0, sectionCount = 0, optionalSize = 0;
  DWORD peOffset = 0, signature = 0;
  // The file starts with "MZ" and holds at 0x3C the offset of the "PE" signature that is checked
  // next.
  if (!file.Read16(0, &mz) || mz != 0x5A4D || !file.Read32(0x3C, &peOffset)) return false;
  if (!file.Read32(peOffset, &signature) || signature != 0x00004550) return false;
  // Widened to 64 bits so that offsets added to a large peOffset do not wrap.
  uint64_t coff = static_cast<uint64_t>(peOffset) + 4;
  if (!file.Read16(coff + 2, &sectionCount) || !file.Read16(coff + 16, &optionalSize)) return false;
  uint64_t optional = coff + 20;
  if (!file.Read16(optional, &magic) || (magic != 0x10B && magic != 0x20B)) return false;
  // The data directories start after 96 bytes in a 32-bit image (magic 0x10B) and after 112 in a
  // 64-bit one (0x20B). Each takes 8 bytes, so the resource directory, at index 2, lies 16 bytes
  // in and ends at 24.
  uint64_t directories = optional + (magic == 0x10B ? 96 : 112);
  DWORD resourceRva = 0, resourceSize = 0;
  if (directories + 24 > optional + optionalSize || !file.Read32(directories + 16, &resourceRva) ||
      !file.Read32(directories + 20, &resourceSize) || resourceRva == 0)
    return false;
  std::vector<Section> sections(sectionCount);
  // The section table follows the optional header, whose size comes from the file header, and has
  // 40 bytes per section. One section whose raw data leaves the file fails the whole image.
  uint64_t table = optional + optionalSize;
  for (size_t i = 0; i < sectionCount; ++i) {
    DWORD rawSize = 0, rawOffset = 0;
    uint64_t at = table + i * 40;
    if (!file.Read32(at + 12, &sections[i].virtualAddress) || !file.Read32(at + 16, &rawSize) ||
        !file.Read32(at + 20, &rawOffset) || !file.Part(rawOffset, rawSize, &sections[i].raw))
      return false;
  }
  Span resources;
  if (!RvaToSpan(sections, resourceRva, resourceSize, &resources)) return false;
  // Type RT_VERSION, then the first name and the first language.
  DWORD offset = 0;
  // The high bit of an entry's offset says that it leads to another directory. It must be set on
  // the type and name levels and clear on the language level, which leads to the data entry.
  if (!FindEntry(resources, 0, kRtVersion, &offset) || !(offset & 0x80000000u)) return false;
  if (!FindEntry(resources, offset & 0x7FFFFFFFu, 0, &offset) || !(offset & 0x80000000u)) return false;
  if (!FindEntry(resources, offset & 0x7FFFFFFFu, 0, &offset) || (offset & 0x80000000u)) return false;
  DWORD dataRva = 0, dataSize = 0;
  // Unlike the offsets above, the data entry holds a virtual address, so it goes through the
  // section list again.
  return resources.Read32(offset, &dataRva) && resources.Read32(static_cast<uint64_t>(offset) + 4, &dataSize) &&
         RvaToSpan(sections, dataRva, dataSize, resource);
}

// One block of the version tree: its key, where its value lies and where its children begin and end.
struct VersionBlock {
  // These positions count from the start of the whole buffer, not from the block.
  size_t start = 0, end = 0;  // end: start plus the block's length
  std::u16string key;
  // valueLength is the number as stored, in characters for text and bytes otherwise; valueBytes is
  // always in bytes. children can lie past end when a block has none.
  size_t value = 0, valueBytes = 0, valueLength = 0, children = 0;
  bool text = false;
};

// Rounds up to a multiple of 4: 30 becomes 32, and 32 stays.
size_t Align4(size_t at) { return (at + 3) & ~static_cast<size_t>(3); }

// The block at start, which must end by limit.
bool ReadBlock(const BYTE* bytes, size_t start, size_t limit, VersionBlock* block) {
  WORD length = 0, valueLength = 0, type = 0;
  if (start + kBlockHeader > limit) return false;
  std::memcpy(&length, bytes + start, 2);
  std::memcpy(&valueLength, bytes + start + 2, 2);
  std::memcpy(&type, bytes + start + 4, 2);
  // The length includes the header. The minimum also guarantees that a walk over sibling blocks
  // moves forward.
  if (length < kBlockHeader || start + length > limit) return false;
  block->start = start;
  block->end = start + length;
  block->key.clear();
  size_t at = start + kBlockHeader;
  for (;; at += 2) {
    // The key's terminator must lie inside the block, or the scan would run on into whatever
    // follows.
    if (at + 2 > block->end) return false;
    char16_t c = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
    if (c == 0) break;
    block->key += c;
  }
  block->text = type == 1;
  block->valueLength = valueLength;
  block->valueBytes = block->text ? valueLength * 2u : valueLength;
  // The value starts at the next multiple of 4 after the key's terminator. For "ProductName" in a
  // block at 0, 6 header bytes, 22 key bytes and 2 for the null give 30, so the value is at 32.
  block->value = Align4(at + 2);
  if (block->value > block->end || block->end - block->value < block->valueBytes) return false;
  block->children = Align4(block->value + block->valueBytes);
  return true;
}

bool SameKey(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds only the letters A to Z; other characters must match exactly.
    char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? a[i] + 32 : a[i];
    char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? b[i] + 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

// The child of parent whose key is name (letter case ignored).
bool FindChild(const BYTE* bytes, const VersionBlock& parent, const std::u16string& name, VersionBlock* child) {
  for (size_t at = parent.children; at + kBlockHeader <= parent.end;) {
    VersionBlock block;
    // The next sibling is found through this block's length, so a damaged block ends the search.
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
      // Empty parts are dropped, so leading, doubled and trailing backslashes make no difference.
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
  // The last read usually comes up short and sets the fail state, yet its bytes still count;
  // gcount tells whether there were any.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > kMaxFileBytes) return SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND), false;
  }
  // found only points into bytes, so the resource must be copied out before this function returns.
  Span file(bytes.data(), bytes.size()), found;
  if (!PeVersionResource(file, &found) && !ElfVersionResource(file, &found))
    return SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND), false;
  // The resource is its root block, which must lie inside what the file holds for it.
  WORD rootLength = 0;
  if (!found.Read16(0, &rootLength) || rootLength < kBlockHeader || rootLength > found.size())
    return SetLastError(ERROR_INVALID_DATA), false;
  // Anything after the root block, such as padding, is left out, so the result is at most 65535
  // bytes.
  resource->assign(found.data(), found.data() + rootLength);
  return true;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  std::vector<BYTE> resource;
  // Zero means failure, with the reason left in the last error by LoadResource.
  if (!LoadResource(lptstrFilename, &resource)) return 0;
  return static_cast<DWORD>(resource.size());
}

// A copy shorter than the resource ends the tree where the copy ends, so that queries stay inside it.
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  if (dwLen < kBlockHeader) return SetLastError(ERROR_INSUFFICIENT_BUFFER), FALSE;
  std::vector<BYTE> resource;
  if (!LoadResource(lptstrFilename, &resource)) return FALSE;
  size_t copied = std::min<size_t>(dwLen, resource.size());
  std::memcpy(lpData, resource.data(), copied);
  // The copy's own length field is rewritten, because VerQueryValueW learns the size of the buffer
  // from nowhere else. With 100 bytes of a larger resource, the root ends at 100 and a child
  // reaching past that is not found.
  WORD rootLength = static_cast<WORD>(copied);
  std::memcpy(lpData, &rootLength, sizeof rootLength);
  return TRUE;
}

// The pointer handed back leads into the caller's block, so it is valid only as long as that block
// is and must not be freed by itself.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  auto* bytes = static_cast<const BYTE*>(pBlock);
  WORD rootLength = 0;
  std::memcpy(&rootLength, bytes, 2);
  VersionBlock root;
  if (!ReadBlock(bytes, 0, rootLength, &root) || root.key != u"VS_VERSION_INFO")
    return SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND), FALSE;
  VersionBlock found = root;
  // Each part goes one level down, the block found last becoming the parent of the next search.
  // The path "\" has no parts and stays at the root.
  for (const std::u16string& part : PathParts(lpSubBlock)) {
    if (!FindChild(bytes, found, part, &found)) return SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND), FALSE;
  }
  if (found.start == root.start) {
    DWORD signature = 0;
    // The root's value is the fixed version structure. It must be complete and carry its signature
    // before a pointer to it is returned; a truncated copy or a root without it fails here.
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
