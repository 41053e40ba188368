// Base64 (standard alphabet, "=" padding) between bytes and wide text. The codec owns the buffer of
// its last result of each kind.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

#define BASE64_NO_PADDING 0x1
#define BASE64_LINE_BREAKS 0x2

class CBase64Codec {
 public:
  // The decoded bytes, or null (text or outLength null, empty text). Characters outside the alphabet,
  // "=" included, are skipped.
  const BYTE* Decode(const WCHAR* text, DWORD* outLength);
  // The zero-terminated text, or null (data null, length 0, lineLength not a positive multiple of 4).
  // BASE64_LINE_BREAKS puts CR LF between lines of lineLength characters.
  const WCHAR* Encode(const BYTE* data, DWORD length, DWORD flags, DWORD lineLength);

 private:
  std::u16string text_;
  std::vector<BYTE> bytes_;
};
