/*
 * Copies UTF-16 text into a caller's buffer whole or not at all.
 */
#include "deridodazuv/base/OutputBuffer.h"

#include <cstdint>
#include <cstring>

namespace deridodazuv {

bool CopyTextOut(const std::u16string& text, char16_t* out, unsigned int outBytes) {
  // For "abc" needed is 8, so outBytes must be at least 9.
  uint64_t needed = (static_cast<uint64_t>(text.size()) + 1) * sizeof(char16_t);
  if (!out || text.empty() || needed >= outBytes) return false;
  std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
  out[text.size()] = u'\0';
  return true;
}

}  // namespace deridodazuv
