// Size protocol, text, DER and time helpers of the CryptoAPI layer.
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <ctime>

#include "crypt_internal.h"
#include "platform/codepage.h"
#include "platform/paths.h"

namespace platform_crypt {

// Shared helpers for the rest of the layer: a process-wide lock, the size protocol for output
// buffers, text conversion, DER and BER measuring, and FILETIME arithmetic. The lock is recursive,
// so a thread that holds it may call code that takes it again. The DER helpers build on each
// other: ReadHeader decodes one header, the length functions turn it into an element size, and
// IntegerLittleEndian and AlgorithmParameters use that size to cut parts out of OpenSSL encodings.
// Time conversions go through 64-bit tick counts.
std::recursive_mutex& GlobalLock() {
  static std::recursive_mutex lock;
  return lock;
}

BOOL CopyOut(const void* source, size_t size, void* out, DWORD* outSize) {
  if (!outSize) return Fail(ERROR_INVALID_PARAMETER);
  // A null buffer is a size query: it succeeds and reports the size needed.
  if (!out) {
    *outSize = static_cast<DWORD>(size);
    return TRUE;
  }
  // A short buffer receives no data, but the needed size is stored so that the caller can allocate
  // and call again.
  if (*outSize < size) {
    *outSize = static_cast<DWORD>(size);
    return Fail(ERROR_MORE_DATA);
  }
  if (size) std::memcpy(out, source, size);
  *outSize = static_cast<DWORD>(size);
  return TRUE;
}

std::u16string Utf8ToUtf16(const std::string& text) { return platform::MultiByteToWide(CP_UTF8, text); }

std::string Utf16ToUtf8(const std::u16string& text) { return platform::WideToMultiByte(CP_UTF8, text); }

// Constructing a string from a null pointer is undefined, so null becomes empty text here.
std::u16string WideOrEmpty(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

DWORD CopyWideText(const std::u16string& text, LPWSTR out, DWORD cch) {
  DWORD needed = static_cast<DWORD>(text.size()) + 1;
  // Without room to write, the result is the size needed, counting the terminator.
  if (!out || cch == 0) return needed;
  // Text that does not fit is cut but still terminated: "abc" needs 4, and with cch 3 two
  // characters and the null are written and 3 is returned.
  DWORD count = needed <= cch ? needed : cch;
  std::memcpy(out, text.data(), (count - 1) * sizeof(WCHAR));
  out[count - 1] = 0;
  return count;
}

namespace {

// Tag and length of the element at data: the header size and the content length, or false. An
// indefinite length (constructed elements only) sets *indefinite.
bool ReadHeader(const BYTE* data, size_t size, size_t* header, size_t* length, bool* indefinite) {
  if (!data || size < 2) return false;
  size_t pos = 1;
  // Low tag bits that are all ones announce a multi-byte tag; its bytes have the high bit set
  // except the last, which the extra increment steps over.
  if ((data[0] & 0x1F) == 0x1F) {
    while (pos < size && (data[pos] & 0x80)) ++pos;
    ++pos;
    if (pos >= size) return false;
  }
  BYTE first = data[pos++];
  *indefinite = first == 0x80;
  *length = 0;
  if (*indefinite) {
    // Only a constructed element can have an indefinite length, because its end is found by
    // walking its children.
    if (!(data[0] & 0x20)) return false;
  } else if (first < 0x80) {
    *length = first;
  } else {
    size_t count = first & 0x7F;
    // Long form: the low seven bits count the length bytes. 30 82 01 0A has two, giving a length
    // of 266 and a header of 4. More than four are refused, which keeps the length within 32 bits.
    if (count > 4 || pos + count > size) return false;
    for (size_t i = 0; i < count; ++i) *length = (*length << 8) | data[pos++];
  }
  *header = pos;
  // A definite length must fit in the bytes left; an indefinite one is checked by the walk in
  // BerLength.
  return *indefinite || *length <= size - pos;
}

// Nesting deeper than any message of ours is refused rather than followed.
const int kMaxBerDepth = 64;

// Returns the full size of the element, or 0 when it is malformed, cut short or nested too deeply.
// For 30 80 02 01 05 00 00 the header takes 2, the child 3 and the end marker 2, so the result is
// 7.
size_t BerLength(const BYTE* data, size_t size, int depth) {
  size_t header = 0, length = 0;
  bool indefinite = false;
  if (depth > kMaxBerDepth || !ReadHeader(data, size, &header, &length, &indefinite)) return 0;
  if (!indefinite) return header + length;
  size_t pos = header;
  while (pos + 2 <= size) {
    if (data[pos] == 0 && data[pos + 1] == 0) return pos + 2;  // end-of-contents
    size_t child = BerLength(data + pos, size - pos, depth + 1);
    if (child == 0) return 0;
    pos += child;
  }
  return 0;
}

}  // namespace

// Unlike BerElementLength, this treats an indefinite length as an error and returns 0.
size_t DerElementLength(const BYTE* data, size_t size) {
  size_t header = 0, length = 0;
  bool indefinite = false;
  if (!ReadHeader(data, size, &header, &length, &indefinite) || indefinite) return 0;
  return header + length;
}

size_t BerElementLength(const BYTE* data, size_t size) { return BerLength(data, size, 0); }

// Picks the error for data that has already failed to parse: empty or incomplete input gives EOD,
// while a wrong first tag, or a complete element whose contents were rejected, gives BADTAG.
DWORD DerErrorFor(const BYTE* data, size_t size) {
  if (!data || size == 0) return CRYPT_E_ASN1_EOD;
  if (data[0] != 0x30) return CRYPT_E_ASN1_BADTAG;
  if (BerElementLength(data, size) == 0) return CRYPT_E_ASN1_EOD;
  return CRYPT_E_ASN1_BADTAG;
}

std::string ObjToText(const ASN1_OBJECT* object) {
  if (!object) return std::string();
  char buffer[256];
  // The last argument asks for the dotted number instead of a name. The return value is the full
  // text length even when the buffer was too small, which is how truncation is noticed below.
  int n = OBJ_obj2txt(buffer, sizeof(buffer), object, 1);
  if (n <= 0) return std::string();
  if (n >= static_cast<int>(sizeof(buffer))) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    OBJ_obj2txt(&big[0], n + 1, object, 1);
    big.resize(static_cast<size_t>(n));
    return big;
  }
  return std::string(buffer, static_cast<size_t>(n));
}

// Takes over the buffer that an i2d function allocated, copies it and frees it. A failed encoding
// (length zero or negative) gives empty bytes.
Bytes I2dBytes(int length, unsigned char** der) {
  Bytes out;
  if (length > 0 && *der) out.assign(*der, *der + length);
  OPENSSL_free(*der);
  *der = nullptr;
  return out;
}

Bytes IntegerLittleEndian(const ASN1_INTEGER* value) {
  unsigned char* der = nullptr;
  // The address of der is passed, not its value, so it is read only after the encoder has set it,
  // whatever order the arguments are evaluated in.
  Bytes encoded = I2dBytes(i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER*>(value), &der), &der);
  Bytes out;
  if (encoded.size() < 2) return out;
  size_t total = DerElementLength(encoded.data(), encoded.size());
  size_t header = 2;
  if (encoded[1] & 0x80) header += encoded[1] & 0x7F;
  if (total == 0 || header > total) return out;
  // Reverses the content bytes only: 256 is encoded as 02 02 01 00 and comes out as 00 01. A
  // leading zero that DER adds to keep a number positive stays, as the last byte.
  out.assign(encoded.rbegin(), encoded.rbegin() + static_cast<long>(total - header));
  return out;
}

Bytes AlgorithmParameters(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* object = nullptr;
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(&object, &type, &value, algorithm);
  // Absent parameters give empty bytes, whereas an explicit NULL comes back as its encoding, 05
  // 00.
  if (type == V_ASN1_UNDEF || type == -1) return Bytes();
  unsigned char* der = nullptr;
  Bytes encoded = I2dBytes(i2d_X509_ALGOR(const_cast<X509_ALGOR*>(algorithm), &der), &der);
  // SEQUENCE { OID, parameters }: skip the sequence header and the OID.
  if (encoded.size() < 2) return Bytes();
  size_t pos = 2;
  if (encoded[1] & 0x80) pos += encoded[1] & 0x7F;
  if (pos >= encoded.size()) return Bytes();
  size_t oid = DerElementLength(encoded.data() + pos, encoded.size() - pos);
  if (oid == 0) return Bytes();
  pos += oid;
  return Bytes(encoded.begin() + static_cast<long>(pos), encoded.end());
}

namespace {
const int64_t kEpochDifference = 11644473600LL;  // seconds from 1601 to 1970
const int64_t kTicksPerSecond = 10000000LL;

FILETIME FromTicks(int64_t ticks) {
  FILETIME out;
  out.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
  out.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return out;
}

int64_t Ticks(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}
}  // namespace

FILETIME AsnTimeToFileTime(const ASN1_TIME* time) {
  struct tm broken;
  std::memset(&broken, 0, sizeof(broken));
  // A missing or unreadable time becomes tick 0, the start of 1601.
  if (!time || !ASN1_TIME_to_tm(time, &broken)) return FromTicks(0);
  // The broken-down time is UTC, so timegm is needed; mktime would apply the local time zone.
  int64_t seconds = static_cast<int64_t>(timegm(&broken));
  return FromTicks((seconds + kEpochDifference) * kTicksPerSecond);
}

// Fractions of a second are dropped. The Unix epoch is tick 116444736000000000 and gives 0.
int64_t FileTimeToUnix(const FILETIME& time) { return Ticks(time) / kTicksPerSecond - kEpochDifference; }

FILETIME Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return now;
}

int CompareFileTime(const FILETIME& a, const FILETIME& b) {
  int64_t x = Ticks(a), y = Ticks(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

namespace {

// Held for the process (never read, so marked used): threads may use them until it ends, and
// OpenSSL's own clean-up ends them.
__attribute__((used)) OSSL_PROVIDER* g_loadedProviders[2] = {nullptr, nullptr};  // default, legacy

}  // namespace

void EnsureLegacyProvider() {
  static std::once_flag once;
  // Simultaneous callers wait here until both loads have finished, so a retry after this call sees
  // both providers.
  std::call_once(once, [] {
    // Loading any provider turns off the implicit default one: load both.
    g_loadedProviders[0] = OSSL_PROVIDER_load(nullptr, "default");
    g_loadedProviders[1] = OSSL_PROVIDER_load(nullptr, "legacy");
  });
}

std::string ConfigRoot() { return platform::ConfigRoot(); }

// Key file names are made with this, so a change of digit case or order would make existing files
// unreachable.
std::string HexUpper(const BYTE* data, size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

}  // namespace platform_crypt
