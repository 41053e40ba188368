/*
 * Converts text between UTF-16 and either code page 936 or UTF-8. The public functions check their
 * arguments, convert the whole input into a growing buffer, and let Deliver copy it out or report
 * its size. UTF-8 is coded by hand; code page 936 goes through iconv, and where iconv stops, small
 * fallbacks handle that position before iconv resumes behind it. Each thread keeps its own
 * descriptors, so conversions need no lock; only opening and closing them does, and a fork holds
 * that lock.
 */
#include "platform/codepage.h"

#include <iconv.h>
#include <pthread.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/lasterror.h"

namespace {

enum class Encoding { kGbk, kUtf8, kUnsupported };

constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kGbkDefaultWide = u'?';
constexpr char kGbkDefaultNarrow = '?';

// Single bytes of code page 936 that iconv's table lacks.
struct ByteMapping {
  unsigned char byte;
  char16_t unit;
};
// Read in both directions: DecodeGbk turns the byte into the unit, and EncodeGbkFallback turns the
// unit back.
constexpr ByteMapping kExtraSingleBytes[] = {{0xFF, 0xF8F5}};

// The system aliases all mean code page 936, whatever the locale of the host.
Encoding EncodingOf(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_MACCP:
    case CP_THREAD_ACP:
    case CP_936:
      return Encoding::kGbk;
    case CP_UTF8:
      return Encoding::kUtf8;
    default:
      return Encoding::kUnsupported;
  }
}

// The C library's lock of its conversion modules has no fork handling: descriptors are opened and
// closed under a lock of the platform's own, which the forking thread holds across a fork.
std::mutex& ModulesLock() {
  // Never deleted, because converters can still be opened or closed while the process exits.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

void BeforeFork() { ModulesLock().lock(); }
void AfterFork() { ModulesLock().unlock(); }

// Calling ModulesLock first creates the lock at load, so a fork cannot catch another thread in the
// middle of creating it.
[[maybe_unused]] const bool g_forkHandlers =
    (ModulesLock(), pthread_atfork(BeforeFork, AfterFork, AfterFork) == 0);

iconv_t OpenConverter(const char* to, const char* from) {
  std::lock_guard<std::mutex> guard(ModulesLock());
  return iconv_open(to, from);
}

// One iconv descriptor, reset before each conversion.
class Converter {
 public:
  // A failed open is not reported here. Callers must test ok before reset or run.
  Converter(const char* to, const char* from) : cd_(OpenConverter(to, from)) {}
  ~Converter() {
    if (!ok()) return;
    std::lock_guard<std::mutex> guard(ModulesLock());
    iconv_close(cd_);
  }
  // A copy would close the same descriptor a second time.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // iconv called without input returns the descriptor to its initial state. This is needed before
  // new text and after an error.
  void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }
  // Moves the pointers and counts past what was converted, even when it returns -1. The decode and
  // encode loops use this to find the position that failed.
  size_t run(char** in, size_t* inLeft, char** out, size_t* outLeft) {
    return iconv(cd_, in, inLeft, out, outLeft);
  }

 private:
  iconv_t cd_;
};

// A thread's converter for one direction. Code that runs after the thread's converters are gone (a
// static destructor or exit handler converting a path on the main thread) gets one of its own.
class ConverterUse {
 public:
  // use_ may point into own_, so the object must stay where it was built. Converter's deleted copy
  // rules out moving it, and the functions below return it directly into the caller's variable.
  ConverterUse(Converter* threads, const char* to, const char* from) : use_(threads) {
    if (use_ == nullptr) {
      own_.emplace(to, from);
      use_ = &*own_;
    }
  }
  Converter& operator*() { return *use_; }

 private:
  std::optional<Converter> own_;
  Converter* use_ = nullptr;
};

// The first conversion of any kind on a thread opens all four descriptors. UTF-16LE is named with
// its byte order so that iconv writes no byte-order mark.
struct ThreadConverters {
  Converter gbkToWide{"UTF-16LE", "CP936"};
  Converter wideToGbk{"CP936", "UTF-16LE"};
  // GB18030 carries the user-defined areas of code page 936 (mapped to the private use area).
  Converter gb18030ToWide{"UTF-16LE", "GB18030"};
  Converter wideToGb18030{"GB18030", "UTF-16LE"};
  ~ThreadConverters();
};

// Trivially destructible, so it stays readable after the thread's other objects are destroyed.
thread_local bool tConvertersGone = false;
// The body runs before the members are destroyed, so the flag is set before the first descriptor
// closes.
ThreadConverters::~ThreadConverters() { tConvertersGone = true; }

ThreadConverters& Converters() {
  thread_local ThreadConverters converters;
  return converters;
}

// The flag is tested before Converters is called, because a thread_local object must not be
// touched after its destruction. to and from serve only the replacement converter and must match
// the member's own initialiser.
ConverterUse UseConverter(Converter ThreadConverters::*member, const char* to, const char* from) {
  return ConverterUse(tConvertersGone ? nullptr : &(Converters().*member), to, from);
}
ConverterUse GbkToWide() { return UseConverter(&ThreadConverters::gbkToWide, "UTF-16LE", "CP936"); }
ConverterUse WideToGbk() { return UseConverter(&ThreadConverters::wideToGbk, "CP936", "UTF-16LE"); }
ConverterUse Gb18030ToWide() { return UseConverter(&ThreadConverters::gb18030ToWide, "UTF-16LE", "GB18030"); }
ConverterUse WideToGb18030() { return UseConverter(&ThreadConverters::wideToGb18030, "GB18030", "UTF-16LE"); }

// 0x7F is left out. Trail bytes overlap ASCII, so a byte such as 0x5C is a backslash only when no
// lead byte comes before it.
bool IsGbkTrail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE); }

// Joins the bytes by hand, so the result does not depend on the host's byte order.
void AppendLe(std::vector<char16_t>& out, const char* bytes, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
}

// Converts one double-byte pair of a user-defined area; false when it has no mapping.
bool DecodeUserDefinedPair(const unsigned char* p, std::vector<char16_t>& out) {
  ConverterUse use = Gb18030ToWide();
  Converter& c = *use;
  if (!c.ok()) return false;
  c.reset();
  char in[2] = {static_cast<char>(p[0]), static_cast<char>(p[1])};
  char buf[8];
  char* ip = in;
  char* op = buf;
  size_t il = 2, ol = sizeof buf;
  // Exactly one UTF-16 unit is accepted; anything longer counts as having no mapping.
  if (c.run(&ip, &il, &op, &ol) == static_cast<size_t>(-1) || op - buf != 2) return false;
  AppendLe(out, buf, 2);
  return true;
}

// GBK bytes to UTF-16. Returns false when some input had no mapping.
bool DecodeGbk(const unsigned char* src, size_t len, std::vector<char16_t>& out) {
  bool clean = true;
  ConverterUse use = GbkToWide();
  Converter& c = *use;
  size_t pos = 0;
  // A byte yields at most one unit of two bytes, so the output of a full run fits and iconv does
  // not stop for lack of room.
  std::vector<char> buf(len * 2 + 16);
  if (c.ok()) c.reset();
  while (pos < len) {
    if (c.ok()) {
      char* ip = reinterpret_cast<char*>(const_cast<unsigned char*>(src + pos));
      size_t il = len - pos;
      char* op = buf.data();
      size_t ol = buf.size();
      size_t r = c.run(&ip, &il, &op, &ol);
      // On an error iconv has still converted what precedes the bad sequence. That part is kept,
      // and pos moves to the byte where it stopped.
      AppendLe(out, buf.data(), static_cast<size_t>(op - buf.data()));
      pos = len - il;
      if (r != static_cast<size_t>(-1) || pos >= len) continue;
      c.reset();
    }
    // src[pos] starts a sequence iconv could not take.
    unsigned char b = src[pos];
    bool mapped = false;
    for (const ByteMapping& m : kExtraSingleBytes) {
      if (m.byte == b) {
        out.push_back(m.unit);
        pos += 1;
        mapped = true;
      }
    }
    if (mapped) continue;
    if (b < 0x80) {  // only without iconv
      out.push_back(b);
      pos += 1;
      continue;
    }
    // A well-formed pair is consumed whole, even if it becomes a single '?'. A lead byte without a
    // valid trail is consumed alone, so 81 30 gives '?' and then '0', and the digit is not
    // swallowed.
    if (platform::IsAnsiLeadByte(b) && pos + 1 < len && IsGbkTrail(src[pos + 1])) {
      if (!DecodeUserDefinedPair(src + pos, out)) {
        out.push_back(kGbkDefaultWide);
        clean = false;
      }
      pos += 2;
      continue;
    }
    out.push_back(kGbkDefaultWide);
    clean = false;
    pos += 1;
  }
  return clean;
}

// 0 marks bytes that cannot start a sequence: the continuation bytes 80..BF, C0 and C1, which
// could only begin overlong forms, and F5 upwards, beyond U+10FFFF.
unsigned Utf8Length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Range of the second byte of a sequence; the later bytes are 80..BF.
void Utf8SecondRange(unsigned char lead, unsigned char& lo, unsigned char& hi) {
  lo = 0x80;
  hi = 0xBF;
  // The limits after E0 and F0 shut out overlong forms, the one after ED shuts out surrogates, and
  // the one after F4 shuts out values above U+10FFFF. No check of the finished code point is
  // therefore needed.
  if (lead == 0xE0) lo = 0xA0;
  if (lead == 0xED) hi = 0x9F;
  if (lead == 0xF0) lo = 0x90;
  if (lead == 0xF4) hi = 0x8F;
}

// UTF-8 to UTF-16; each maximal invalid subpart becomes U+FFFD. Returns false on invalid input.
bool DecodeUtf8(const unsigned char* src, size_t len, std::vector<char16_t>& out) {
  bool clean = true;
  size_t i = 0;
  while (i < len) {
    unsigned char b = src[i];
    unsigned n = Utf8Length(b);
    if (n == 1) {
      out.push_back(b);
      ++i;
      continue;
    }
    if (n == 0) {
      out.push_back(kReplacement);
      clean = false;
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte: 5, 4 or 3 for lengths 2, 3 and 4. E4 BD A0 starts
    // with 4, becomes 13D and then 4F60.
    uint32_t cp = b & (0xFF >> (n + 1));
    size_t k = 1;
    bool ok = true;
    for (; k < n; ++k) {
      if (i + k >= len) {
        ok = false;
        break;
      }
      unsigned char lo = 0x80, hi = 0xBF;
      if (k == 1) Utf8SecondRange(b, lo, hi);
      unsigned char c = src[i + k];
      if (c < lo || c > hi) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out.push_back(kReplacement);
      clean = false;
      // Skips only the bytes that were valid so far, so the offending one is read again as a new
      // start: E4 BD 41 gives U+FFFD and then 'A'.
      i += k;
      continue;
    }
    if (cp >= 0x10000) {
      // The 20 bits left are split into two halves: U+1F600 becomes F600, giving D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return clean;
}

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD. Returns false on lone surrogates.
bool EncodeUtf8(const char16_t* src, size_t len, std::string& out) {
  bool clean = true;
  for (size_t i = 0; i < len; ++i) {
    uint32_t cp = src[i];
    if (IsHigh(src[i]) && i + 1 < len && IsLow(src[i + 1])) {
      // The reverse of the split in DecodeUtf8: D83D DE00 gives 10000 + F400 + 200 = 1F600, all in
      // hexadecimal. The low half is consumed with it.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
      ++i;
    } else if (IsHigh(src[i]) || IsLow(src[i])) {
      cp = kReplacement;
      clean = false;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return clean;
}

// One UTF-16 unit that CP936's table lacks: the extra single bytes, then the user-defined areas.
bool EncodeGbkFallback(char16_t unit, std::string& out) {
  for (const ByteMapping& m : kExtraSingleBytes) {
    if (m.unit == unit) {
      out.push_back(static_cast<char>(m.byte));
      return true;
    }
  }
  // Only the private use area is tried through GB18030; other units that CP936 lacks go to the
  // default character.
  if (unit < 0xE000 || unit > 0xF8FF) return false;
  ConverterUse use = WideToGb18030();
  Converter& c = *use;
  if (!c.ok()) return false;
  c.reset();
  char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  char buf[8];
  char* ip = in;
  char* op = buf;
  size_t il = 2, ol = sizeof buf;
  // GB18030 also has four-byte codes, which do not exist in code page 936, so only a two-byte
  // result is taken.
  if (c.run(&ip, &il, &op, &ol) == static_cast<size_t>(-1) || op - buf != 2) return false;
  out.append(buf, 2);
  return true;
}

// UTF-16 to GBK; an unmappable unit becomes defaultChar. Sets usedDefault when that happened.
void EncodeGbk(const char16_t* src, size_t len, const std::string& defaultChar, std::string& out,
               bool& usedDefault) {
  ConverterUse use = WideToGbk();
  Converter& c = *use;
  // The units are written out low byte first to match UTF-16LE on any host.
  std::vector<char> in(len * 2);
  for (size_t i = 0; i < len; ++i) {
    in[2 * i] = static_cast<char>(src[i] & 0xFF);
    in[2 * i + 1] = static_cast<char>(src[i] >> 8);
  }
  std::vector<char> buf(len * 2 + 16);
  size_t pos = 0;  // in units
  if (c.ok()) c.reset();
  while (pos < len) {
    if (c.ok()) {
      char* ip = in.data() + pos * 2;
      size_t il = (len - pos) * 2;
      char* op = buf.data();
      size_t ol = buf.size();
      size_t r = c.run(&ip, &il, &op, &ol);
      // Saved at once, because the append below may allocate and change errno.
      int err = errno;
      out.append(buf.data(), static_cast<size_t>(op - buf.data()));
      // il counts the bytes left, two per unit: with len 5 and il 4, conversion stopped at unit 3.
      pos = len - il / 2;
      if (r != static_cast<size_t>(-1) || pos >= len) continue;
      c.reset();
      // A full buffer says nothing against the unit at pos, so the loop goes on from there with
      // the buffer free again.
      if (err == E2BIG) continue;
    } else if (src[pos] < 0x80) {
      out.push_back(static_cast<char>(src[pos]));
      ++pos;
      continue;
    }
    // Handles one unit at a time. A surrogate pair without a mapping therefore takes two passes
    // and yields two default characters.
    if (!EncodeGbkFallback(src[pos], out)) {
      out += defaultChar;
      usedDefault = true;
    }
    ++pos;
  }
}

// The first character of a caller's default-character text: one byte, or a double-byte pair.
std::string DefaultCharOf(LPCSTR lpDefaultChar) {
  // A null or empty text selects '?'.
  if (!lpDefaultChar || !lpDefaultChar[0]) return std::string(1, kGbkDefaultNarrow);
  unsigned char b = static_cast<unsigned char>(lpDefaultChar[0]);
  // The second byte can be read because the first is not the terminator. If it is the terminator,
  // it is no trail byte and the lead byte stands alone.
  if (platform::IsAnsiLeadByte(b) && IsGbkTrail(static_cast<unsigned char>(lpDefaultChar[1])))
    return std::string(lpDefaultChar, 2);
  return std::string(1, lpDefaultChar[0]);
}

bool DecodeBytes(Encoding enc, const char* src, size_t len, std::vector<char16_t>& out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
  return enc == Encoding::kUtf8 ? DecodeUtf8(p, len, out) : DecodeGbk(p, len, out);
}

// A capacity of 0 asks for the size: the count is returned and dst is not touched. Otherwise too
// small a buffer is filled as far as it goes and 0 is returned, so 5 units for a capacity of 3
// write 3 and fail. No terminator is added; it is present only if the input included one.
template <typename T>
int Deliver(const T* data, size_t n, T* dst, int cap) {
  if (n > static_cast<size_t>(INT_MAX)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (cap == 0) return static_cast<int>(n);
  if (n > static_cast<size_t>(cap)) {
    std::memcpy(dst, data, static_cast<size_t>(cap) * sizeof(T));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (n) std::memcpy(dst, data, n * sizeof(T));
  return static_cast<int>(n);
}

size_t WideLength(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Encoding enc = EncodingOf(CodePage);
  if (enc == Encoding::kUnsupported) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Apart from MB_ERR_INVALID_CHARS the accepted flags are only validated and do not change the
  // result.
  DWORD allowed = enc == Encoding::kUtf8
                      ? MB_ERR_INVALID_CHARS
                      : (MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
  if ((dwFlags & ~allowed) || ((dwFlags & MB_PRECOMPOSED) && (dwFlags & MB_COMPOSITE))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // With -1 the terminator is converted and counted as well, so "ab" returns 3.
  size_t len = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  std::vector<char16_t> out;
  out.reserve(len);
  bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
  bool clean = DecodeBytes(enc, lpMultiByteStr, len, out);
  // Strict mode fails before Deliver, so the caller's buffer is left unwritten.
  if (!clean && strict) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return Deliver(out.data(), out.size(), lpWideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL* lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Encoding enc = EncodingOf(CodePage);
  if (enc == Encoding::kUnsupported) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t len = cchWideChar == -1 ? WideLength(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  std::string out;
  out.reserve(len * 2);
  if (enc == Encoding::kUtf8) {
    if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    // UTF-8 has no use for a default character: lone surrogates become U+FFFD, so both arguments
    // must be null.
    if (lpDefaultChar || lpUsedDefaultChar) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (!EncodeUtf8(lpWideCharStr, len, out) && (dwFlags & WC_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    DWORD allowed = WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
    if (dwFlags & ~allowed) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    bool used = false;
    EncodeGbk(lpWideCharStr, len, DefaultCharOf(lpDefaultChar), out, used);
    // Set before Deliver, so the caller gets the answer even from a size query or when the buffer
    // is too small.
    if (lpUsedDefaultChar) *lpUsedDefaultChar = used ? TRUE : FALSE;
  }
  return Deliver(out.data(), out.size(), lpMultiByteStr, cbMultiByte);
}

UINT GetACP() { return CP_936; }

namespace platform {

// The lenient form for internal callers: invalid input is replaced and not reported, and the last
// error is not set here. An unsupported code page gives an empty string, just as empty input does.
std::u16string MultiByteToWide(UINT codePage, std::string_view text) {
  Encoding enc = EncodingOf(codePage);
  if (enc == Encoding::kUnsupported || text.empty()) return std::u16string();
  std::vector<char16_t> out;
  out.reserve(text.size());
  DecodeBytes(enc, text.data(), text.size(), out);
  return std::u16string(out.begin(), out.end());
}

// Lossy in the same way: units without a mapping become '?' in code page 936 and lone surrogates
// become U+FFFD in UTF-8.
std::string WideToMultiByte(UINT codePage, std::u16string_view text) {
  Encoding enc = EncodingOf(codePage);
  std::string out;
  if (enc == Encoding::kUnsupported || text.empty()) return out;
  if (enc == Encoding::kUtf8) {
    EncodeUtf8(text.data(), text.size(), out);
  } else {
    bool used = false;
    EncodeGbk(text.data(), text.size(), std::string(1, kGbkDefaultNarrow), out, used);
  }
  return out;
}

// Maps one unit to one unit, so a text keeps its length. Letters outside the ranges below come
// back unchanged.
char16_t UpcaseUnit(char16_t u) {
  if (u < 0x80) return (u >= u'a' && u <= u'z') ? static_cast<char16_t>(u - 32) : u;
  // In these Latin, Greek and Cyrillic ranges the capital lies 32 lower. 0xF7 is the division
  // sign, and the final sigma 0x3C2 has no capital at that distance.
  if ((u >= 0xE0 && u <= 0xFE && u != 0xF7) || (u >= 0x3B1 && u <= 0x3CB && u != 0x3C2) ||
      (u >= 0x430 && u <= 0x44F))
    return static_cast<char16_t>(u - 32);
  // The capital of this letter lies outside Latin-1, so the distance of 32 does not apply.
  if (u == 0xFF) return 0x178;
  // This Cyrillic block lies 80 above its capitals: U+0451 becomes U+0401.
  if (u >= 0x450 && u <= 0x45F) return static_cast<char16_t>(u - 80);
  return u;
}

// 0x80 and 0xFF are excluded; they stand alone and never begin a pair.
bool IsAnsiLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

}  // namespace platform
