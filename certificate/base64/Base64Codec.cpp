/*
 * Converts between bytes and Base64 text, three bytes to four characters. Decoding turns
 * characters into six-bit values and packs them in groups of four, while encoding cuts three-byte
 * groups into alphabet indexes. Both build the result in a local buffer and swap it into the
 * codec, so a returned pointer holds only until the next successful call of the same kind or the
 * end of the codec.
 */
#include "certificate/base64/Base64Codec.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(WCHAR c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

}  // namespace

const BYTE* CBase64Codec::Decode(const WCHAR* text, DWORD* outLength) {
  if (!text || !outLength) return nullptr;
  size_t n = 0;
  while (text[n]) ++n;
  if (n == 0) return nullptr;
  std::vector<BYTE> bytes(n, 0);
  size_t produced = 0;
  uint32_t bits = 0;
  int count = 0;
  auto flush = [&]() {
    // k sextets carry floor(6k / 8) bytes, most significant first.
    uint32_t group = bits << (6 * (4 - count));
    // For "TWE=" three sextets remain: the shift by 6 gives 0x4D6100 and 18 / 8 = 2 bytes come
    // out, 4D 61.
    int whole = 6 * count / 8;
    for (int i = 0; i < whole; ++i) bytes[produced++] = static_cast<BYTE>(group >> (16 - 8 * i));
    bits = 0;
    count = 0;
  };
  for (size_t i = 0; i < n; ++i) {
    int sextet = SextetOf(text[i]);
    if (sextet < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(sextet);
    if (++count == 4) flush();
  }
  if (count) flush();
  bytes_.swap(bytes);
  *outLength = static_cast<DWORD>(produced);
  return bytes_.data();
}

const WCHAR* CBase64Codec::Encode(const BYTE* data, DWORD length, DWORD flags, DWORD lineLength) {
  // lineLength is checked even when BASE64_LINE_BREAKS is not set.
  if (!data || length == 0 || lineLength == 0 || lineLength % 4 != 0) return nullptr;
  std::u16string flat;
  flat.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
  DWORD i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t group = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    for (int s = 3; s >= 0; --s) flat.push_back(kAlphabet[(group >> (6 * s)) & 0x3F]);
  }
  DWORD rest = length - i;
  if (rest) {
    uint32_t group = uint32_t(data[i]) << 16;
    if (rest == 2) group |= uint32_t(data[i + 1]) << 8;
    // One left-over byte gives two characters and "==", two give three characters and "=".
    for (DWORD s = 0; s <= rest; ++s) flat.push_back(kAlphabet[(group >> (18 - 6 * s)) & 0x3F]);
    if (!(flags & BASE64_NO_PADDING)) flat.append(3 - rest, u'=');
  }
  if (!(flags & BASE64_LINE_BREAKS)) {
    text_.swap(flat);
    return text_.c_str();
  }
  std::u16string lines;
  lines.reserve(flat.size() + flat.size() / lineLength * 2);
  for (size_t start = 0; start < flat.size(); start += lineLength) {
    if (start) lines += u"\r\n";
    lines.append(flat, start, lineLength);
  }
  text_.swap(lines);
  return text_.c_str();
}
