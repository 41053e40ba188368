// Bytes to Base64 or hex text and back.
#include <openssl/evp.h>

#include <cctype>

#include "crypt_internal.h"
#include "platform/crypt_string.h"

namespace platform_crypt {

namespace {

// Gives the label for the BEGIN and END lines, or null for formats without them, which is how
// EncodeText recognises plain Base64.
const char* HeaderName(DWORD format) {
  switch (format) {
    case CRYPT_STRING_BASE64HEADER:
      return "CERTIFICATE";
    case CRYPT_STRING_BASE64REQUESTHEADER:
      return "NEW CERTIFICATE REQUEST";
    case CRYPT_STRING_BASE64X509CRLHEADER:
      return "X509 CRL";
    default:
      return nullptr;
  }
}

// Builds the complete text in memory, so the callers can measure it before copying. False means an
// unsupported format.
bool EncodeText(const BYTE* data, DWORD size, DWORD flags, std::string* out) {
  // The low 16 bits select the format and the high bits carry the line-ending options. If both
  // options are set, CRYPT_STRING_NOCRLF wins.
  DWORD format = flags & 0xFFFF;
  std::string eol = (flags & CRYPT_STRING_NOCRLF) ? "" : ((flags & CRYPT_STRING_NOCR) ? "\n" : "\r\n");
  static const char digits[] = "0123456789abcdef";
  out->clear();
  switch (format) {
    case CRYPT_STRING_BASE64:
    case CRYPT_STRING_BASE64HEADER:
    case CRYPT_STRING_BASE64REQUESTHEADER:
    case CRYPT_STRING_BASE64X509CRLHEADER: {
      // Every 3 bytes, or part of 3, become 4 characters, and EVP_EncodeBlock adds a NUL, hence
      // the extra one: 4 bytes need 4 * 2 + 1 = 9. The resize then drops the NUL.
      std::string b64(4 * ((size + 2) / 3) + 1, '\0');
      int n = size ? EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&b64[0]), data, static_cast<int>(size)) : 0;
      b64.resize(static_cast<size_t>(n));
      const char* header = HeaderName(format);
      if (header) *out += std::string("-----BEGIN ") + header + "-----" + eol;
      // Lines hold 64 characters, which is 48 bytes of input. 49 bytes encode to 68 characters,
      // giving one line of 64 and one of 4.
      for (size_t i = 0; i < b64.size(); i += 64) *out += b64.substr(i, 64) + eol;
      if (header) *out += std::string("-----END ") + header + "-----" + eol;
      return true;
    }
    case CRYPT_STRING_HEXRAW:
      for (DWORD i = 0; i < size; ++i) {
        out->push_back(digits[data[i] >> 4]);
        out->push_back(digits[data[i] & 15]);
      }
      *out += eol;
      return true;
    case CRYPT_STRING_HEX:
      for (DWORD i = 0; i < size; ++i) {
        // Sixteen bytes go on a line, with a wider gap before the ninth. No separator precedes the
        // first byte of a line, and the last line is ended even if short.
        if (i % 16 != 0) *out += (i % 16 == 8) ? "  " : " ";
        out->push_back(digits[data[i] >> 4]);
        out->push_back(digits[data[i] & 15]);
        if (i % 16 == 15 || i + 1 == size) *out += eol;
      }
      return true;
    case CRYPT_STRING_BINARY:
      out->assign(reinterpret_cast<const char*>(data), size);
      return true;
    default:
      return false;
  }
}

// Returns 0 to 15, or -1 for a character that is not a hex digit; upper and lower case are equal.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool DecodeHex(const std::string& text, Bytes* out) {
  out->clear();
  // Holds the pending first digit of a byte, or -1 if there is none. Whitespace is skipped even
  // inside a pair, so "4 1" gives the byte 0x41.
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = HexValue(c);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      out->push_back(static_cast<BYTE>(high << 4 | v));
      high = -1;
    }
  }
  // A digit left without a partner makes the text invalid, while empty text decodes to zero bytes.
  return high < 0;
}

// Takes the text between the BEGIN and END lines if headers are allowed, otherwise the whole text.
// The label itself is not compared, so any of the header formats accepts any label.
bool DecodeBase64(const std::string& text, bool needHeader, bool allowHeader, Bytes* out) {
  std::string body = text;
  size_t begin = text.find("-----BEGIN ");
  if (begin != std::string::npos && allowHeader) {
    // 11 is the length of "-----BEGIN ", so this finds the dashes that close the BEGIN line, and
    // the body starts 5 characters further on.
    size_t start = text.find("-----", begin + 11);
    size_t end = text.find("-----END ", start == std::string::npos ? begin : start + 5);
    if (start == std::string::npos || end == std::string::npos) return false;
    body = text.substr(start + 5, end - start - 5);
  } else if (needHeader) {
    return false;
  }
  std::string clean;
  for (char c : body) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    // Dashes are refused here, which is why text with header lines fails as plain Base64.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return false;
    clean.push_back(c);
  }
  if (clean.empty() || clean.size() % 4 != 0) return false;
  out->assign(clean.size() / 4 * 3, 0);
  int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off again: "TQ=="
  // decodes to 3 bytes, has 2 pad characters and leaves 1.
  size_t pad = 0;
  while (pad < 2 && clean[clean.size() - 1 - pad] == '=') ++pad;
  out->resize(static_cast<size_t>(n) - pad);
  return true;
}

// Decodes by format and reports in *used which one applied. *used may be set even when decoding
// fails, so it counts only after a true result.
bool DecodeText(const std::string& text, DWORD format, Bytes* out, DWORD* used) {
  switch (format) {
    case CRYPT_STRING_BASE64:
      *used = format;
      return DecodeBase64(text, false, false, out);
    case CRYPT_STRING_BASE64HEADER:
    case CRYPT_STRING_BASE64REQUESTHEADER:
    case CRYPT_STRING_BASE64X509CRLHEADER:
      *used = format;
      return DecodeBase64(text, true, true, out);
    case CRYPT_STRING_HEX:
    case CRYPT_STRING_HEXRAW:
      *used = format;
      return DecodeHex(text, out);
    case CRYPT_STRING_BINARY:
      *used = format;
      out->assign(text.begin(), text.end());
      return true;
    case CRYPT_STRING_BASE64_ANY:
      // Text with headers is tried first, as it would be rejected as plain Base64; only then is
      // the whole text taken as Base64.
      if (DecodeBase64(text, true, true, out)) {
        *used = CRYPT_STRING_BASE64HEADER;
        return true;
      }
      *used = CRYPT_STRING_BASE64;
      return DecodeBase64(text, false, false, out);
    case CRYPT_STRING_HEX_ANY:
      *used = CRYPT_STRING_HEX;
      return DecodeHex(text, out);
    case CRYPT_STRING_ANY:
      // Anything that is not Base64 is returned as raw bytes, so this format does not fail. Short
      // words can pass as Base64: "abcd" gives 3 decoded bytes, not 4 raw ones.
      if (DecodeText(text, CRYPT_STRING_BASE64_ANY, out, used)) return true;
      *used = CRYPT_STRING_BINARY;
      out->assign(text.begin(), text.end());
      return true;
    default:
      return false;
  }
}

// Shared end of both CryptStringToBinary functions, which differ only in how they obtain the
// narrow text.
BOOL ToBinary(const std::string& text, DWORD dwFlags, BYTE* pbBinary, DWORD* pcbBinary, DWORD* pdwSkip,
              DWORD* pdwFlags) {
  if (!pcbBinary) return Fail(ERROR_INVALID_PARAMETER);
  Bytes bytes;
  DWORD used = 0;
  if (!DecodeText(text, dwFlags & 0xFFFF, &bytes, &used)) return Fail(ERROR_INVALID_DATA);
  if (pdwSkip) *pdwSkip = 0;
  if (pdwFlags) *pdwFlags = used;
  return CopyOut(bytes.data(), bytes.size(), pbBinary, pcbBinary);
}

}  // namespace

}  // namespace platform_crypt

using namespace platform_crypt;

// The count has two meanings: a size query or a too small buffer reports the length with the NUL,
// a successful copy the length without it. Three bytes as raw hex without line ends report 7, then
// 6.
BOOL CryptBinaryToStringA(const BYTE* pbBinary, DWORD cbBinary, DWORD dwFlags, LPSTR pszString, DWORD* pcchString) {
  if (!pcchString || (cbBinary && !pbBinary)) return Fail(ERROR_INVALID_PARAMETER);
  std::string text;
  if (!EncodeText(pbBinary, cbBinary, dwFlags, &text)) return Fail(ERROR_INVALID_PARAMETER);
  if (!pszString) {
    *pcchString = static_cast<DWORD>(text.size() + 1);
    return TRUE;
  }
  if (*pcchString < text.size() + 1) {
    *pcchString = static_cast<DWORD>(text.size() + 1);
    return Fail(ERROR_MORE_DATA);
  }
  std::memcpy(pszString, text.c_str(), text.size() + 1);
  *pcchString = static_cast<DWORD>(text.size());
  return TRUE;
}

BOOL CryptBinaryToStringW(const BYTE* pbBinary, DWORD cbBinary, DWORD dwFlags, LPWSTR pszString, DWORD* pcchString) {
  if (!pcchString || (cbBinary && !pbBinary)) return Fail(ERROR_INVALID_PARAMETER);
  std::string text;
  // Raw binary is refused for wide output. The remaining formats produce only ASCII, so widening
  // each char below keeps its value.
  if ((dwFlags & 0xFFFF) == CRYPT_STRING_BINARY || !EncodeText(pbBinary, cbBinary, dwFlags, &text)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::u16string wide(text.begin(), text.end());
  if (!pszString) {
    *pcchString = static_cast<DWORD>(wide.size() + 1);
    return TRUE;
  }
  if (*pcchString < wide.size() + 1) {
    *pcchString = static_cast<DWORD>(wide.size() + 1);
    return Fail(ERROR_MORE_DATA);
  }
  std::memcpy(pszString, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  *pcchString = static_cast<DWORD>(wide.size());
  return TRUE;
}

BOOL CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary, DWORD* pcbBinary,
                          DWORD* pdwSkip, DWORD* pdwFlags) {
  if (!pszString) return Fail(ERROR_INVALID_PARAMETER);
  // A length of zero means that the string is NUL-terminated, not that it is empty.
  std::string text = cchString ? std::string(pszString, cchString) : std::string(pszString);
  return ToBinary(text, dwFlags, pbBinary, pcbBinary, pdwSkip, pdwFlags);
}

BOOL CryptStringToBinaryW(LPCWSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary, DWORD* pcbBinary,
                          DWORD* pdwSkip, DWORD* pdwFlags) {
  if (!pszString) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string wide = cchString ? std::u16string(pszString, cchString) : std::u16string(pszString);
  std::string text;
  for (char16_t c : wide) {
    // Checked before narrowing, because the cast would keep only the low byte: U+0141 would turn
    // into "A" and decode as valid input.
    if (c > 0x7F) return Fail(ERROR_INVALID_DATA);
    text.push_back(static_cast<char>(c));
  }
  return ToBinary(text, dwFlags, pbBinary, pcbBinary, pdwSkip, pdwFlags);
}
