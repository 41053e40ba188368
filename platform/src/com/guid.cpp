/*
 * Converts GUIDs to and from their braced text, compares names without case, and provides the COM
 * task allocator. The exported functions wrap the internal helpers and turn exceptions into return
 * values. GuidText and ParseGuid share one fixed layout of 38 characters, so a change to one needs
 * the same change in the other.
 */
#include <cstdlib>
#include <cstring>

#include "com_internal.h"
#include "platform/codepage.h"

namespace platform {
namespace com {
namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

// Writes exactly the given number of digits, highest first, keeping leading zeros: 0x1F with 4
// digits gives "001F".
void AppendHex(std::u16string& out, uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(value >> (4 * i)) & 0xF]);
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Does no bounds check of its own; ParseGuid has checked the length before calling.
bool ReadHex(const std::u16string& text, size_t at, int digits, uint64_t* value) {
  *value = 0;
  for (int i = 0; i < digits; ++i) {
    int v = HexValue(text[at + i]);
    if (v < 0) return false;
    *value = (*value << 4) | static_cast<uint64_t>(v);
  }
  return true;
}

}  // namespace

std::u16string GuidText(REFGUID guid) {
  std::u16string out = u"{";
  AppendHex(out, guid.Data1, 8);
  out += u'-';
  AppendHex(out, guid.Data2, 4);
  out += u'-';
  AppendHex(out, guid.Data3, 4);
  out += u'-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) out += u'-';
    AppendHex(out, guid.Data4[i], 2);
  }
  out += u'}';
  return out;
}

bool ParseGuid(const std::u16string& text, GUID* guid) {
  // The fixed length makes every index used below valid.
  if (text.size() != 38 || text[0] != u'{' || text[37] != u'}') return false;
  if (text[9] != u'-' || text[14] != u'-' || text[19] != u'-' || text[24] != u'-') return false;
  uint64_t v = 0;
  // Parsed into a local, so *guid stays untouched when the text is malformed.
  GUID g{};
  if (!ReadHex(text, 1, 8, &v)) return false;
  g.Data1 = static_cast<DWORD>(v);
  if (!ReadHex(text, 10, 4, &v)) return false;
  g.Data2 = static_cast<WORD>(v);
  if (!ReadHex(text, 15, 4, &v)) return false;
  g.Data3 = static_cast<WORD>(v);
  // Text positions of the eight Data4 bytes; the jump from 22 to 25 steps over the dash at 24.
  static const size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kByteAt[i], 2, &v)) return false;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  *guid = g;
  return true;
}

bool SameName(const std::u16string& a, const OLECHAR* b) {
  size_t i = 0;
  // The test for the end of b comes first, so a shorter b is never read past its terminator.
  for (; i < a.size(); ++i)
    if (!b[i] || UpcaseUnit(a[i]) != UpcaseUnit(b[i])) return false;
  // Without this, a name that is only a prefix of b would match.
  return b[i] == 0;
}

std::u16string Utf16(const std::string& utf8) { return MultiByteToWide(CP_UTF8, utf8); }

std::string Utf8(const std::u16string& text) { return WideToMultiByte(CP_UTF8, text); }

}  // namespace com
}  // namespace platform

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  try {
    std::u16string text = platform::com::GuidText(rguid);
    // Needs room for 39 characters, terminator included, and returns that count; 0 means failure.
    if (!lpsz || cchMax < static_cast<int>(text.size() + 1)) return 0;
    std::memcpy(lpsz, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    return static_cast<int>(text.size() + 1);
  } catch (...) {
    return 0;
  }
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  if (!lpiid) return E_INVALIDARG;
  if (!lpsz) {
    *lpiid = IID_NULL;
    return S_OK;
  }
  try {
    return platform::com::ParseGuid(lpsz, lpiid) ? S_OK : E_INVALIDARG;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// A request for zero bytes still asks for one, so null means only that memory ran out.
LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }

void CoTaskMemFree(LPVOID pv) { std::free(pv); }
