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

// The version resource of a PE image.
bool VersionResource(const Image& image, std::vector<BYTE>* resource) {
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
  if (!VersionResource(Image(std::move(bytes)), resource)) return SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND), false;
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
  if (std::u16string(lpSubBlock) != u"\\") return SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND), FALSE;
  auto* block = static_cast<const BYTE*>(pBlock);
  WORD length = 0, valueLength = 0;
  std::memcpy(&length, block, 2);
  std::memcpy(&valueLength, block + 2, 2);
  // The key "VS_VERSION_INFO" (16 characters with its terminator) follows the 6-byte header, then
  // padding to 4 bytes.
  const size_t fixed = (6 + 16 * 2 + 3) & ~static_cast<size_t>(3);
  if (valueLength < sizeof(VS_FIXEDFILEINFO) || length < fixed + sizeof(VS_FIXEDFILEINFO) ||
      std::memcmp(block + 6, u"VS_VERSION_INFO", 32) != 0)
    return SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND), FALSE;
  DWORD signature = 0;
  std::memcpy(&signature, block + fixed, 4);
  if (signature != VS_FFI_SIGNATURE) return SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND), FALSE;
  *lplpBuffer = const_cast<BYTE*>(block + fixed);
  *puLen = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}
