// Blocks of structures with inner pointers, as CryptoAPI returns decoded objects and properties.
#include "crypt_internal.h"

namespace platform_crypt {

// Builds a block in which places are known by offset, since the storage may move as it grows; Emit
// turns the recorded offsets into real pointers once the caller's buffer is known.
size_t FlatBuilder::Reserve(size_t size) {
  // Rounds up to a multiple of 8, so 13 bytes in use give offset 16.
  size_t offset = (data_.size() + 7) & ~static_cast<size_t>(7);
  data_.resize(offset + size, 0);
  return offset;
}

size_t FlatBuilder::AddBytes(const void* data, size_t size) {
  size_t offset = Reserve(size);
  if (size) std::memcpy(data_.data() + offset, data, size);
  return offset;
}

size_t FlatBuilder::AddWide(const std::u16string& text) {
  return AddBytes(text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

size_t FlatBuilder::AddNarrow(const std::string& text) { return AddBytes(text.c_str(), text.size() + 1); }

void FlatBuilder::Point(size_t field, size_t target) { pointers_.emplace_back(field, target); }

BOOL FlatBuilder::Emit(void* out, DWORD* outSize) const {
  if (!CopyOut(data_.data(), data_.size(), out, outSize)) return FALSE;
  // A size query has no buffer to patch.
  if (!out) return TRUE;
  BYTE* base = static_cast<BYTE*>(out);
  for (const auto& p : pointers_) {
    // Pointers refer to this output buffer, so a byte copy of it elsewhere would still point here.
    BYTE* target = base + p.second;
    std::memcpy(base + p.first, &target, sizeof(target));
  }
  return TRUE;
}

}  // namespace platform_crypt
