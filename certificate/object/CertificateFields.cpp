// Read-only fields of the held certificate.
#include <cstdio>
#include <cstring>
#include <vector>

#include "certificate/object/Certificate.h"
#include "certificate/tracer/TracedCall.h"
#include "platform/codepage.h"
#include "platform/crypt_object.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
using P = CTraceParam;

// The buffer rule: a null buffer or a length of 0 asks for the size; otherwise min(length, size)
// bytes are copied and counted.
DWORD CopyBytes(const BYTE* source, DWORD size, BYTE* buffer, DWORD length) {
  if (!buffer || length == 0) return size;
  DWORD count = length < size ? length : size;
  // An empty blob may have a null source, which memcpy must not receive even for zero bytes.
  if (count) std::memcpy(buffer, source, count);
  return count;
}

// A null pointer gives an empty string, so callers can pass an OID pointer straight from the
// certificate.
std::u16string Widen(const char* text) {
  if (!text) return std::u16string();
  return platform::MultiByteToWide(CP_ACP, std::string_view(text, std::strlen(text)));
}

bool StartsWith(const std::u16string& text, const char16_t* prefix) {
  // compare clips the range to the text, so a text shorter than the prefix simply compares as
  // unequal.
  return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

// Key algorithms by OID prefix or exact OID.
struct KeyAlgorithmRow {
  const char16_t* oid;
  // True compares only the leading characters, false the whole OID.
  bool prefix;
  const char16_t* name;
};
// Rows are tried in order and the first match wins. RSA needs the exact form: as a prefix,
// 1.2.840.113549.1.1.1 would also match 1.2.840.113549.1.1.11, which is a signature algorithm. The
// prefix test works on characters, not on whole OID components.
const KeyAlgorithmRow kKeyAlgorithms[] = {
    {u"1.2.156.10197.1", true, u"SM2"},
    {u"1.2.840.10045.2.1", true, u"SM2"},
    {u"1.2.840.113549.1.1.1", false, u"RSA"},
};

const char16_t* KeyAlgorithmName(const std::u16string& oid) {
  for (const KeyAlgorithmRow& row : kKeyAlgorithms) {
    if (row.prefix ? StartsWith(oid, row.oid) : oid == row.oid) return row.name;
  }
  // An empty OID ends here too, so the name is never empty.
  return u"UNKNOWN";
}

}  // namespace

std::u16string CCertificate::BytesToHex(const BYTE* bytes, DWORD count, WCHAR separator) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  if (!bytes || count == 0) return text;
  // Two digits and a separator for each byte, so the loop does not reallocate.
  text.reserve(static_cast<size_t>(count) * 3 + 1);
  for (DWORD i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
    if (separator) text.push_back(separator);
  }
  // The loop adds a separator after every pair: 0A FF with ':' becomes "0A:FF:" and loses its last
  // character here. The early return for empty input guarantees there is one to remove.
  if (separator) text.pop_back();
  return text;
}

DWORD CCertificate::ReverseBytes(BYTE* bytes, DWORD count) {
  // With an odd count the middle byte stays where it is: three bytes need one swap, and counts of
  // 0 and 1 need none.
  DWORD swaps = count / 2;
  for (DWORD i = 0; i < swaps; ++i) {
    BYTE b = bytes[i];
    bytes[i] = bytes[count - 1 - i];
    bytes[count - 1 - i] = b;
  }
  return swaps;
}

LPCWSTR CCertificate::GetEncodedHex(WCHAR separator) {
  // Rebuilt on each call because the separator may differ from the one used last time.
  if (context_) texts_[kEncodedHex] = BytesToHex(context_->pbCertEncoded, context_->cbCertEncoded, separator);
  return Text(kEncodedHex);
}

DWORD CCertificate::GetEncoded(BYTE* buffer, DWORD length) {
  if (!context_) return 0;
  return CopyBytes(context_->pbCertEncoded, context_->cbCertEncoded, buffer, length);
}

// Hashes the encoded certificate. The result follows the same buffer rule as the other byte
// getters, but the size query is answered from fixed sizes without a CryptoAPI call.
DWORD CCertificate::GetHash(BYTE* buffer, DWORD length, ALG_ID algorithm) {
  if (!context_) return 0;
  if (!buffer || length == 0) {
    if (algorithm == CALG_MD5) return 16;
    if (algorithm == CALG_SHA1) return 20;
    // Only MD5 and SHA-1 have a size here. Other algorithms report 0 to a size query, although a
    // call with a buffer still passes them to CryptHashCertificate.
    return 0;
  }
  const BYTE* encoded = context_->pbCertEncoded;
  DWORD encodedLength = context_->cbCertEncoded;
  DWORD size = 0;
  // The first call has no output buffer and only fills in size; a size still at 0 means that the
  // algorithm could not be used.
  TRACED_CALL(CryptHashCertificate,
              (P::Int(0), P::UInt(algorithm), P::Int(0), P::Bytes(encoded), P::ULong(encodedLength), P::Int(0),
               P::ULongPtr(&size)),
              CryptHashCertificate(0, algorithm, 0, encoded, encodedLength, nullptr, &size));
  if (size == 0) return 0;
  std::vector<BYTE> hash(size, 0);
  BYTE* out = hash.data();
  // A separate length goes to the second call, which may overwrite it, so size still matches the
  // vector when the bytes are copied.
  DWORD hashLength = size;
  // The hash buffer is copied whatever the second call reports.
  TRACED_CALL(CryptHashCertificate,
              (P::Int(0), P::UInt(algorithm), P::Int(0), P::Bytes(encoded), P::ULong(encodedLength), P::Bytes(out),
               P::ULongPtr(&hashLength)),
              CryptHashCertificate(0, algorithm, 0, encoded, encodedLength, out, &hashLength));
  return CopyBytes(hash.data(), size, buffer, length);
}

LPCWSTR CCertificate::GetHashHex(WCHAR separator, ALG_ID algorithm) {
  // This depends on the size query of GetHash, so text is produced for MD5 and SHA-1 only; for
  // another algorithm the cached text stays as it was.
  DWORD size = GetHash(nullptr, 0, algorithm);
  if (size) {
    std::vector<BYTE> hash(size, 0);
    DWORD count = GetHash(hash.data(), size, algorithm);
    texts_[kHashHex] = BytesToHex(hash.data(), count, separator);
  }
  return Text(kHashHex);
}

DWORD CCertificate::GetVersion() { return context_ ? context_->pCertInfo->dwVersion : 0; }

LPCWSTR CCertificate::GetSerialNumberHex(WCHAR separator) {
  if (context_ && context_->pCertInfo->SerialNumber.cbData) {
    const CRYPT_INTEGER_BLOB& serial = context_->pCertInfo->SerialNumber;
    // CryptoAPI stores the serial number with its least significant byte first, while the usual
    // notation starts with the most significant. Stored bytes 02 01 therefore print as "0102". The
    // reversal works on a copy because the context's memory must not be modified.
    std::vector<BYTE> copy(serial.pbData, serial.pbData + serial.cbData);
    ReverseBytes(copy.data(), static_cast<DWORD>(copy.size()));
    texts_[kSerialHex] = BytesToHex(copy.data(), static_cast<DWORD>(copy.size()), separator);
  }
  return Text(kSerialHex);
}

DWORD CCertificate::GetSerialNumber(BYTE* buffer, DWORD length) {
  if (!context_) return 0;
  const CRYPT_INTEGER_BLOB& serial = context_->pCertInfo->SerialNumber;
  DWORD count = CopyBytes(serial.pbData, serial.cbData, buffer, length);
  // Only bytes that were really copied are reversed; a size query leaves nothing to turn round.
  // The reversal follows the copy, so a buffer shorter than the number gets its low-order bytes:
  // stored 03 02 01 with length 2 gives 02 03.
  if (buffer && length) ReverseBytes(buffer, count);
  return count;
}

LPCWSTR CCertificate::GetSignatureAlgorithmName() {
  // The name depends on the certificate alone, so a non-empty cache is reused until Release clears
  // it. A failed lookup leaves the cache empty and the next call tries again.
  if (context_ && texts_[kSignatureAlgorithmName].empty()) {
    LPSTR oid = context_->pCertInfo->SignatureAlgorithm.pszObjId;
    // The returned record belongs to CryptoAPI and is not freed; its name is copied into the
    // cache.
    PCCRYPT_OID_INFO info =
        TRACED_CALL(CryptFindOIDInfo, (P::Int(CRYPT_OID_INFO_OID_KEY), P::AText(oid), P::Int(0)),
                    CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, oid, 0));
    if (info && info->pwszName) texts_[kSignatureAlgorithmName] = info->pwszName;
  }
  return Text(kSignatureAlgorithmName);
}

LPCWSTR CCertificate::GetSignatureAlgorithmOid() {
  if (context_ && texts_[kSignatureAlgorithmOid].empty()) {
    texts_[kSignatureAlgorithmOid] = Widen(context_->pCertInfo->SignatureAlgorithm.pszObjId);
  }
  return Text(kSignatureAlgorithmOid);
}

DWORD CCertificate::GetSignatureAlgorithmParams(BYTE* buffer, DWORD length) {
  if (!context_) return 0;
  const CRYPT_OBJID_BLOB& params = context_->pCertInfo->SignatureAlgorithm.Parameters;
  return CopyBytes(params.pbData, params.cbData, buffer, length);
}

// Converts an encoded name to text in two calls, one for the size and one for the characters, and
// stores it in the given cache. It overwrites the cache without looking at it, so callers may
// change strType between calls. If no size comes back, the cached text is kept.
LPCWSTR CCertificate::NameToText(PCERT_NAME_BLOB name, DWORD strType, TextCache cache) {
  DWORD count = TRACED_CALL(CertNameToStrW,
                            (P::Int(X509_ASN_ENCODING), P::Ptr(name), P::Int(static_cast<INT>(strType)), P::Int(0),
                             P::Int(0)),
                            CertNameToStrW(X509_ASN_ENCODING, name, strType, nullptr, 0));
  if (count) {
    std::u16string text(count, u'\0');
    WCHAR* out = &text[0];
    TRACED_CALL(CertNameToStrW,
                (P::Int(X509_ASN_ENCODING), P::Ptr(name), P::Int(static_cast<INT>(strType)), P::WText(out),
                 P::ULong(count)),
                CertNameToStrW(X509_ASN_ENCODING, name, strType, out, count));
    // count includes the terminating zero, so the string is cut at the first zero to make its
    // length match the visible text.
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    texts_[cache] = text;
  }
  return Text(cache);
}

LPCWSTR CCertificate::GetIssuer(BOOL reversed) {
  if (!context_) return Text(kIssuer);
  // Both orders share one cache, so the text is converted again on each call; a pointer from an
  // earlier call may then show the other order or be invalid.
  DWORD type = CERT_X500_NAME_STR | (reversed ? CERT_NAME_STR_REVERSE_FLAG : 0);
  return NameToText(&context_->pCertInfo->Issuer, type, kIssuer);
}

DWORD CCertificate::GetIssuerBlob(BYTE* buffer, DWORD length) {
  if (!context_) return 0;
  return CopyBytes(context_->pCertInfo->Issuer.pbData, context_->pCertInfo->Issuer.cbData, buffer, length);
}

LPCWSTR CCertificate::GetSubject(BOOL reversed) {
  if (!context_) return Text(kSubject);
  DWORD type = CERT_X500_NAME_STR | (reversed ? CERT_NAME_STR_REVERSE_FLAG : 0);
  return NameToText(&context_->pCertInfo->Subject, type, kSubject);
}

DWORD CCertificate::GetSubjectBlob(BYTE* buffer, DWORD length) {
  if (!context_) return 0;
  return CopyBytes(context_->pCertInfo->Subject.pbData, context_->pCertInfo->Subject.cbData, buffer, length);
}

// Asks CryptoAPI for one display form of the issuer or subject. Each cache must belong to a single
// pair of type and flags, because a non-empty text is returned without checking what was asked
// for.
LPCWSTR CCertificate::NameString(DWORD type, DWORD flags, TextCache cache) {
  if (!context_ || !texts_[cache].empty()) return Text(cache);
  PCCERT_CONTEXT context = context_;
  DWORD count = TRACED_CALL(CertGetNameStringW,
                            (P::Ptr(context), P::Int(static_cast<INT>(type)), P::Int(static_cast<INT>(flags)),
                             P::Int(0), P::Int(0), P::Int(0)),
                            CertGetNameStringW(context, type, flags, nullptr, nullptr, 0));
  // CertGetNameStringW counts the terminating zero and returns 1 when the name is absent, so only
  // a larger count carries text.
  if (count > 1) {
    std::u16string text(count, u'\0');
    WCHAR* out = &text[0];
    TRACED_CALL(CertGetNameStringW,
                (P::Ptr(context), P::Int(static_cast<INT>(type)), P::Int(static_cast<INT>(flags)), P::Int(0),
                 P::WText(out), P::ULong(count)),
                CertGetNameStringW(context, type, flags, nullptr, out, count));
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    texts_[cache] = text;
  }
  return Text(cache);
}

LPCWSTR CCertificate::GetIssuerName() {
  return NameString(CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, kIssuerName);
}

// Without CERT_NAME_ISSUER_FLAG the call reads the subject.
LPCWSTR CCertificate::GetSubjectName() { return NameString(CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, kSubjectName); }

LPCWSTR CCertificate::GetSubjectEmail() { return NameString(CERT_NAME_EMAIL_TYPE, 0, kSubjectEmail); }

namespace {

// Certificate times are UTC; they are shifted to the machine's local time zone before being split
// into date and time fields. A null out gives 0.
BOOL LocalTimeOf(const FILETIME& utc, SYSTEMTIME* out) {
  if (!out) return 0;
  FILETIME local{};
  FileTimeToLocalFileTime(&utc, &local);
  FileTimeToSystemTime(&local, out);
  return 1;
}

}  // namespace

BOOL CCertificate::GetNotBefore(SYSTEMTIME* out) {
  return context_ ? LocalTimeOf(context_->pCertInfo->NotBefore, out) : 0;
}

BOOL CCertificate::GetNotAfter(SYSTEMTIME* out) {
  return context_ ? LocalTimeOf(context_->pCertInfo->NotAfter, out) : 0;
}

// Shared by both ends of the validity period; the caller must pair notAfter with the matching
// cache, since nothing here ties them together.
LPCWSTR CCertificate::ValidityText(bool notAfter, TextCache cache) {
  SYSTEMTIME time{};
  // With no certificate the getter returns 0 and time stays zeroed, so nothing is formatted below.
  BOOL filled = notAfter ? GetNotAfter(&time) : GetNotBefore(&time);
  if (context_ && texts_[cache].empty() && filled) {
    // Six WORD values have at most five digits each, so with five separators and the terminator
    // the text needs 36 bytes at most.
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d", time.wYear, time.wMonth, time.wDay,
                  time.wHour, time.wMinute, time.wSecond);
    texts_[cache] = Widen(buffer);
  }
  return Text(cache);
}

LPCWSTR CCertificate::GetNotBeforeText() { return ValidityText(false, kNotBeforeText); }

LPCWSTR CCertificate::GetNotAfterText() { return ValidityText(true, kNotAfterText); }

LPCWSTR CCertificate::GetPublicKeyHex(WCHAR separator) {
  if (context_) {
    const CRYPT_BIT_BLOB& key = context_->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    // The whole key blob is printed in its stored order, not reversed as the serial number is,
    // because it is an encoded byte sequence and not a little-endian integer.
    texts_[kPublicKeyHex] = BytesToHex(key.pbData, key.cbData, separator);
  }
  return Text(kPublicKeyHex);
}

DWORD CCertificate::GetPublicKey(BYTE* buffer, DWORD length) {
  if (!context_) return 0;
  const CRYPT_BIT_BLOB& key = context_->pCertInfo->SubjectPublicKeyInfo.PublicKey;
  return CopyBytes(key.pbData, key.cbData, buffer, length);
}

// The length is in bits, whereas GetPublicKey called without a buffer returns the size of the
// encoded key in bytes.
DWORD CCertificate::GetPublicKeyLength() {
  if (!context_) return 0;
  PCERT_PUBLIC_KEY_INFO info = &context_->pCertInfo->SubjectPublicKeyInfo;
  // The cast gives the traced call a BOOL result; BOOL is a full int, so the number of bits
  // survives it and is converted back below.
  BOOL bits = TRACED_CALL(CertGetPublicKeyLength, (P::Int(kEncoding), P::Ptr(info)),
                          static_cast<BOOL>(CertGetPublicKeyLength(kEncoding, info)));
  return static_cast<DWORD>(bits);
}

LPCWSTR CCertificate::GetPublicKeyAlgorithm() {
  if (context_ && texts_[kPublicKeyAlgorithm].empty()) {
    std::u16string oid = Widen(context_->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId);
    // An unrecognised OID is cached as "UNKNOWN", so the table is searched once for each loaded
    // certificate.
    texts_[kPublicKeyAlgorithm] = KeyAlgorithmName(oid);
  }
  return Text(kPublicKeyAlgorithm);
}

LPCWSTR CCertificate::GetPublicKeyAlgorithmOid() {
  if (context_ && texts_[kPublicKeyAlgorithmOid].empty()) {
    texts_[kPublicKeyAlgorithmOid] = Widen(context_->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId);
  }
  return Text(kPublicKeyAlgorithmOid);
}

DWORD CCertificate::GetPublicKeyParams(BYTE* buffer, DWORD length) {
  if (!context_) return 0;
  const CRYPT_OBJID_BLOB& params = context_->pCertInfo->SubjectPublicKeyInfo.Algorithm.Parameters;
  return CopyBytes(params.pbData, params.cbData, buffer, length);
}

WORD CCertificate::GetKeyUsage() {
  if (!context_) return 0;
  // Zeroed first because the result of the call is not examined: a certificate without the
  // extension yields 0.
  BYTE usage[2] = {0, 0};
  PCERT_INFO info = context_->pCertInfo;
  TRACED_CALL(CertGetIntendedKeyUsage, (P::Int(kEncoding), P::Ptr(info), P::Bytes(usage), P::UInt(2)),
              CertGetIntendedKeyUsage(kEncoding, info, usage, 2));
  // The first byte goes into the low half, which is where the CERT_..._KEY_USAGE masks expect it.
  // Bytes 80 and 00, digital signature alone, give 0x0080.
  return static_cast<WORD>(usage[0] | (usage[1] << 8));
}

LPCWSTR CCertificate::GetKeyUsageText() {
  if (!context_ || !texts_[kKeyUsageText].empty()) return Text(kKeyUsageText);
  PCERT_INFO info = context_->pCertInfo;
  PCERT_EXTENSION extension =
      TRACED_CALL(CertFindExtension, (P::AText(szOID_KEY_USAGE), P::ULong(info->cExtension), P::Ptr(info->rgExtension)),
                  CertFindExtension(szOID_KEY_USAGE, info->cExtension, info->rgExtension));
  // The cache is known to be empty here, so a certificate without the extension gives an empty
  // string and not null.
  if (!extension) return Text(kKeyUsageText);
  const BYTE* value = extension->Value.pbData;
  DWORD valueLength = extension->Value.cbData;
  LPCSTR oid = extension->pszObjId;
  DWORD size = 0;
  // With no output buffer this call only reports the size, which is in bytes and not in
  // characters.
  TRACED_CALL(CryptFormatObject,
              (P::Int(X509_ASN_ENCODING), P::Int(0), P::Int(0), P::Int(0), P::AText(oid), P::Bytes(value),
               P::ULong(valueLength), P::Int(0), P::ULongPtr(&size)),
              CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, oid, value, valueLength, nullptr, &size));
  if (size) {
    // One extra zeroed character guarantees a terminator for the loop below.
    std::vector<BYTE> text(size + sizeof(WCHAR), 0);
    BYTE* out = text.data();
    TRACED_CALL(CryptFormatObject,
                (P::Int(X509_ASN_ENCODING), P::Int(0), P::Int(0), P::Int(0), P::AText(oid), P::Bytes(value),
                 P::ULong(valueLength), P::Bytes(out), P::ULongPtr(&size)),
                CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, oid, value, valueLength, out, &size));
    std::u16string wide;
    // Characters are put together from byte pairs, low byte first, which avoids reading a byte
    // buffer through a wider pointer type. The loop stops at the first zero character.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
      char16_t unit = static_cast<char16_t>(text[i] | (text[i + 1] << 8));
      if (!unit) break;
      wide.push_back(unit);
    }
    texts_[kKeyUsageText] = wide;
  }
  return Text(kKeyUsageText);
}

BOOL CCertificate::IsEncryptionCert() {
  // Either bit is enough. A certificate without the key usage extension answers 0 here and in
  // IsSignatureCert, and one with mixed usages can answer 1 to both.
  return (GetKeyUsage() & (CERT_KEY_ENCIPHERMENT_KEY_USAGE | CERT_DATA_ENCIPHERMENT_KEY_USAGE)) ? 1 : 0;
}

BOOL CCertificate::IsSignatureCert() {
  return (GetKeyUsage() & (CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_NON_REPUDIATION_KEY_USAGE)) ? 1 : 0;
}

// Finds a CRL distribution point of the requested kind, either a URL or a directory name, and
// caches its text. Null means that the extension is missing or cannot be decoded; an empty string
// means no certificate, or an extension decoded without an entry of that kind.
LPCWSTR CCertificate::CrlDistPoint(DWORD choice, TextCache cache) {
  if (!context_ || !texts_[cache].empty()) return Text(cache);
  PCERT_INFO info = context_->pCertInfo;
  PCERT_EXTENSION extension = TRACED_CALL(
      CertFindExtension, (P::AText(szOID_CRL_DIST_POINTS), P::ULong(info->cExtension), P::Ptr(info->rgExtension)),
      CertFindExtension(szOID_CRL_DIST_POINTS, info->cExtension, info->rgExtension));
  if (!extension) return nullptr;
  const BYTE* value = extension->Value.pbData;
  DWORD valueLength = extension->Value.cbData;
  DWORD size = 0;
  // This call gets the size of the decoded structure, including the strings and arrays its
  // pointers refer to.
  TRACED_CALL(CryptDecodeObject,
              (P::Int(kEncoding), P::AText(X509_CRL_DIST_POINTS), P::Bytes(value), P::ULong(valueLength), P::Int(0),
               P::Int(0), P::ULongPtr(&size)),
              CryptDecodeObject(kEncoding, X509_CRL_DIST_POINTS, value, valueLength, 0, nullptr, &size));
  if (size == 0) return nullptr;
  // Aligned for the decoded structure.
  std::vector<uint64_t> decoded((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  // The size was rounded up to whole eight-byte elements: 20 bytes take (20 + 7) / 8 = 3 of them.
  BYTE* out = reinterpret_cast<BYTE*>(decoded.data());
  BOOL ok = TRACED_CALL(CryptDecodeObject,
                        (P::Int(kEncoding), P::AText(X509_CRL_DIST_POINTS), P::Bytes(value), P::ULong(valueLength),
                         P::Int(0), P::Bytes(out), P::ULongPtr(&size)),
                        CryptDecodeObject(kEncoding, X509_CRL_DIST_POINTS, value, valueLength, 0, out, &size));
  if (!ok) return nullptr;
  // The pointers inside this structure lead back into decoded, so the text must be copied to the
  // cache before the function returns.
  const auto* points = reinterpret_cast<const CRL_DIST_POINTS_INFO*>(out);
  for (DWORD i = 0; i < points->cDistPoint; ++i) {
    const CRL_DIST_POINT_NAME& name = points->rgDistPoint[i].DistPointName;
    // The name is a union, so FullName may be read only after the choice has been checked; an
    // empty list has no first entry to look at.
    if (name.dwDistPointNameChoice != CRL_DIST_POINT_FULL_NAME || name.FullName.cAltEntry == 0) continue;
    const CERT_ALT_NAME_ENTRY& entry = name.FullName.rgAltEntry[0];
    // Only the first entry of each point is compared. The loop goes on after a match, so when
    // several points fit, the last one stays in the cache.
    if (entry.dwAltNameChoice != choice) continue;
    if (choice == CERT_ALT_NAME_URL) {
      texts_[cache] = entry.pwszURL ? entry.pwszURL : u"";
    } else {
      // NameToText takes a non-const pointer, so it gets a copy of the blob header; the encoded
      // bytes stay in decoded. It writes to the cache itself, so its result is not needed.
      CERT_NAME_BLOB directory = entry.DirectoryName;
      NameToText(&directory, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, cache);
    }
  }
  return Text(cache);
}

LPCWSTR CCertificate::GetCrlDistPointUrl() { return CrlDistPoint(CERT_ALT_NAME_URL, kCrlDistPointUrl); }

LPCWSTR CCertificate::GetCrlDistPointName() {
  // Directory names are written in reversed order, the form that GetSubject and GetIssuer give
  // when reversed is set.
  return CrlDistPoint(CERT_ALT_NAME_DIRECTORY_NAME, kCrlDistPointName);
}
