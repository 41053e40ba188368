/*
 * Converts bytes to Base64 and back through CBase64Codec, narrowing its wide characters on
 * encoding and widening the input on decoding.
 */
#include "signcom/cipher/Base64Text.h"

#include <cstdint>

#include "certificate/base64/Base64Codec.h"

namespace signcom {

namespace {

bool InAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string Base64Encode(const unsigned char* data, size_t length) {
  // The codec takes a DWORD length, so a larger size is refused here instead of being cut by the
  // cast.
  if (!data || length == 0 || length > UINT32_MAX) return std::string();
  CBase64Codec codec;
  const WCHAR* text = codec.Encode(data, static_cast<DWORD>(length), 0, 64);
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

std::string Base64Decode(const std::string& text) {
  // The codec skips foreign characters; this decoder stops at the first one instead.
  std::u16string alphabetRun;
  // The "=" ends the run too, so the codec receives unpadded text: "QUI=" reaches it as "QUI".
  for (char c : text) {
    if (!InAlphabet(c)) break;
    alphabetRun.push_back(static_cast<char16_t>(c));
  }
  CBase64Codec codec;
  DWORD length = 0;
  const BYTE* bytes = codec.Decode(alphabetRun.c_str(), &length);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
}

}  // namespace signcom
