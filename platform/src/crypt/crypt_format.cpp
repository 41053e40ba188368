// CryptFormatObject: readable display texts of extension values.
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>

#include "crypt_internal.h"
#include "oid_table.h"
#include "platform/crypt_object.h"

namespace platform_crypt {

namespace {

// Turns DER-encoded certificate extension values into display text. CryptFormatObject looks the
// type's OID up in kFormatters and calls the row's function, which parses the value with OpenSSL
// and builds UTF-16 text, mostly as a list of parts that Layout joins for one line or several.
// Types without a row come out as a hex dump unless the caller forbids it. The formatters share
// only constant tables, and the finished text, terminator included, goes to the caller through
// CopyOut.
struct Layout {
  bool multiLine;
  std::u16string Join(const std::vector<std::u16string>& parts) const {
    std::u16string out;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (multiLine) {
        out += parts[i] + u"\r\n";
      } else {
        // Separators go between parts here, while the multi-line form ends every part with CRLF,
        // the last one too. Parts A and B give "A, B" on one line; an empty list gives empty text
        // in both forms.
        if (i) out += u", ";
        out += parts[i];
      }
    }
    return out;
  }
};

// Writes two lower-case digits per byte, high half first, with spaces only between bytes: 0a ff
// becomes "0a ff". A size of zero gives empty text without touching data.
std::u16string SpacedHex(const BYTE* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::u16string out;
  for (size_t i = 0; i < size; ++i) {
    if (i) out.push_back(u' ');
    out.push_back(static_cast<char16_t>(digits[data[i] >> 4]));
    out.push_back(static_cast<char16_t>(digits[data[i] & 15]));
  }
  return out;
}

std::u16string Ascii(const char* text) { return Utf8ToUtf16(text); }

// Each row names one bit by byte index and mask. ASN.1 numbers bits from the most significant end,
// so bit 0 is mask 0x80 of byte 0 and bit 8 is mask 0x80 of byte 1. Row order is the order of the
// names in the output.
const struct {
  int byte;
  BYTE bit;
  const char* name;
} kKeyUsageNames[] = {
    {0, 0x80, "Digital Signature"},   {0, 0x40, "Non-Repudiation"},
    {0, 0x20, "Key Encipherment"},    {0, 0x10, "Data Encipherment"},
    {0, 0x08, "Key Agreement"},       {0, 0x04, "Certificate Signing"},
    {0, 0x02, "Off-line CRL Signing, CRL Signing"}, {0, 0x01, "Encipher Only"},
    {1, 0x80, "Decipher Only"},
};

bool FormatKeyUsage(const BYTE* data, DWORD size, const Layout& layout, std::u16string* out) {
  const unsigned char* p = data;
  ASN1_BIT_STRING* bits = d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(size));
  if (!bits) return false;
  std::vector<std::u16string> names;
  for (const auto& row : kKeyUsageNames) {
    // The length test must come first: DER drops trailing zero bits, so a usage value often has
    // one byte and the row for byte 1 would read past it.
    if (row.byte < bits->length && (bits->data[row.byte] & row.bit)) names.push_back(Ascii(row.name));
  }
  std::u16string hex = SpacedHex(bits->data, static_cast<size_t>(bits->length));
  ASN1_BIT_STRING_free(bits);
  // The names stay on one line whatever the layout; multi-line only adds a closing CRLF. A single
  // byte a0 gives "Digital Signature, Key Encipherment (a0)", and with no named bit set the text
  // is just the hex in parentheses.
  std::u16string text = Layout{false}.Join(names);
  *out = (text.empty() ? std::u16string() : text + u" ") + u"(" + hex + u")";
  if (layout.multiLine) *out += u"\r\n";
  return true;
}

bool FormatBasicConstraints(const BYTE* data, DWORD size, const Layout& layout, std::u16string* out) {
  const unsigned char* p = data;
  BASIC_CONSTRAINTS* bc = d2i_BASIC_CONSTRAINTS(nullptr, &p, static_cast<long>(size));
  if (!bc) return false;
  // An absent limit reads "None", while a limit of zero reads "0". A CA with limit 0 gives
  // "Subject Type=CA, Path Length Constraint=0" on one line.
  std::u16string path = bc->pathlen ? Ascii(std::to_string(ASN1_INTEGER_get(bc->pathlen)).c_str()) : u"None";
  *out = layout.Join({bc->ca ? u"Subject Type=CA" : u"Subject Type=End Entity", u"Path Length Constraint=" + path});
  BASIC_CONSTRAINTS_free(bc);
  return true;
}

// Gives one name as a label followed by its value, without a line ending, so that callers can join
// or indent it. Kinds without a case of their own yield the bare label "Other Name".
std::u16string AltNameText(const GENERAL_NAME* name) {
  auto ia5 = [](const ASN1_IA5STRING* s) {
    // ASN.1 strings carry a length, so the text is built from it and not by searching for a
    // terminator.
    return Utf8ToUtf16(std::string(reinterpret_cast<const char*>(s->data), static_cast<size_t>(s->length)));
  };
  switch (name->type) {
    case GEN_EMAIL:
      return u"RFC822 Name=" + ia5(name->d.ia5);
    case GEN_DNS:
      return u"DNS Name=" + ia5(name->d.ia5);
    case GEN_URI:
      return u"URL=" + ia5(name->d.ia5);
    case GEN_DIRNAME: {
      const unsigned char* der = nullptr;
      size_t length = 0;
      X509_NAME_get0_der(name->d.directoryName, &der, &length);
      return u"Directory Address:" + NameToString(der, static_cast<DWORD>(length), CERT_X500_NAME_STR);
    }
    case GEN_IPADD: {
      const ASN1_OCTET_STRING* ip = name->d.ip;
      std::string text;
      // Four bytes are shown as dotted decimal: c0 a8 00 01 becomes 192.168.0.1. Other lengths,
      // such as a 16-byte IPv6 address, are shown as hex.
      if (ip->length == 4) {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%d.%d.%d.%d", ip->data[0], ip->data[1], ip->data[2], ip->data[3]);
        text = buffer;
      } else {
        return u"IP Address=" + SpacedHex(ip->data, static_cast<size_t>(ip->length));
      }
      return u"IP Address=" + Utf8ToUtf16(text);
    }
    case GEN_RID:
      return u"Registered ID=" + Utf8ToUtf16(ObjToText(name->d.rid));
    default:
      return u"Other Name";
  }
}

std::vector<std::u16string> AltNameTexts(const GENERAL_NAMES* names) {
  std::vector<std::u16string> out;
  // A null list is tested in the loop condition and yields no texts, which FormatAuthorityKeyId
  // relies on because the issuer is optional.
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) out.push_back(AltNameText(sk_GENERAL_NAME_value(names, i)));
  return out;
}

bool FormatAltName(const BYTE* data, DWORD size, const Layout& layout, std::u16string* out) {
  const unsigned char* p = data;
  GENERAL_NAMES* names = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(size));
  if (!names) return false;
  *out = layout.Join(AltNameTexts(names));
  GENERAL_NAMES_free(names);
  return true;
}

// Builds the multi-line text by hand, since the names are indented below two headings and Join has
// no indentation. Points are numbered from 1, and one without a full name still gets its headings.
bool FormatDistPoints(const BYTE* data, DWORD size, const Layout& layout, std::u16string* out) {
  const unsigned char* p = data;
  CRL_DIST_POINTS* points = d2i_CRL_DIST_POINTS(nullptr, &p, static_cast<long>(size));
  if (!points) return false;
  std::u16string text;
  for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points, i);
    std::u16string head = u"[" + Ascii(std::to_string(i + 1).c_str()) + u"]CRL Distribution Point";
    std::vector<std::u16string> names;
    if (point->distpoint && point->distpoint->type == 0) names = AltNameTexts(point->distpoint->name.fullname);
    if (layout.multiLine) {
      text += head + u"\r\n     Distribution Point Name:\r\n          Full Name:\r\n";
      for (const auto& name : names) text += u"               " + name + u"\r\n";
    } else {
      if (i) text += u", ";
      // Names within a point are joined by the same comma that separates points, so the bracketed
      // number marks where the next point starts.
      text += head + u": Distribution Point Name: Full Name: " + Layout{false}.Join(names);
    }
  }
  CRL_DIST_POINTS_free(points);
  *out = text;
  return true;
}

bool FormatEnhKeyUsage(const BYTE* data, DWORD size, const Layout& layout, std::u16string* out) {
  const unsigned char* p = data;
  EXTENDED_KEY_USAGE* eku = d2i_EXTENDED_KEY_USAGE(nullptr, &p, static_cast<long>(size));
  if (!eku) return false;
  std::vector<std::u16string> parts;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
    std::string oid = ObjToText(sk_ASN1_OBJECT_value(eku, i));
    const OidRow* row = FindOidRow(oid.c_str(), CRYPT_ENHKEY_USAGE_OID_GROUP_ID);
    // FindOidRow gives null for a usage it has no row for; the OID in parentheses then still
    // identifies it.
    std::u16string name = row ? std::u16string(row->info.pwszName) : u"Unknown Key Usage";
    parts.push_back(name + u" (" + Utf8ToUtf16(oid) + u")");
  }
  EXTENDED_KEY_USAGE_free(eku);
  *out = layout.Join(parts);
  return true;
}

bool FormatKeyId(const BYTE* data, DWORD size, const Layout& layout, std::u16string* out) {
  const unsigned char* p = data;
  ASN1_OCTET_STRING* octets = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(size));
  if (!octets) return false;
  *out = SpacedHex(octets->data, static_cast<size_t>(octets->length));
  if (layout.multiLine) *out += u"\r\n";
  ASN1_OCTET_STRING_free(octets);
  return true;
}

// The key id, issuer names and serial number are each optional and appear in that order; if none
// is present, the joined text is empty.
bool FormatAuthorityKeyId(const BYTE* data, DWORD size, const Layout& layout, std::u16string* out) {
  const unsigned char* p = data;
  AUTHORITY_KEYID* aki = d2i_AUTHORITY_KEYID(nullptr, &p, static_cast<long>(size));
  if (!aki) return false;
  std::vector<std::u16string> parts;
  if (aki->keyid) parts.push_back(u"KeyID=" + SpacedHex(aki->keyid->data, static_cast<size_t>(aki->keyid->length)));
  for (const auto& name : AltNameTexts(aki->issuer)) parts.push_back(u"Certificate Issuer: " + name);
  if (aki->serial) {
    Bytes serial = IntegerLittleEndian(aki->serial);
    // The serial arrives with its lowest byte first and is reversed to read from the highest: 02
    // 01 is shown as "01 02".
    std::reverse(serial.begin(), serial.end());
    parts.push_back(u"Certificate SerialNumber=" + SpacedHex(serial.data(), serial.size()));
  }
  AUTHORITY_KEYID_free(aki);
  *out = layout.Join(parts);
  return true;
}

// Contract of the formatters: false means the value didn't parse and the output string is
// untouched; on true it holds the complete text, line endings included.
typedef bool (*Formatter)(const BYTE*, DWORD, const Layout&, std::u16string*);

// Rows are matched by OID string alone. Both alternative-name extensions use FormatAltName because
// they share one encoding.
const struct {
  const char* oid;
  Formatter format;
} kFormatters[] = {
    {szOID_KEY_USAGE, FormatKeyUsage},
    {szOID_BASIC_CONSTRAINTS2, FormatBasicConstraints},
    {szOID_SUBJECT_ALT_NAME2, FormatAltName},
    {szOID_ISSUER_ALT_NAME2, FormatAltName},
    {szOID_CRL_DIST_POINTS, FormatDistPoints},
    {szOID_ENHANCED_KEY_USAGE, FormatEnhKeyUsage},
    {szOID_SUBJECT_KEY_IDENTIFIER, FormatKeyId},
    {szOID_AUTHORITY_KEY_IDENTIFIER2, FormatAuthorityKeyId},
};

}  // namespace

}  // namespace platform_crypt

using namespace platform_crypt;

// Null input is accepted only with a length of zero. The encoding type, format type and format
// struct have no effect on the result.
BOOL CryptFormatObject(DWORD dwCertEncodingType, DWORD dwFormatType, DWORD dwFormatStrType, void* pFormatStruct,
                       LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded, void* pbFormat,
                       DWORD* pcbFormat) {
  (void)dwCertEncodingType;
  (void)dwFormatType;
  (void)pFormatStruct;
  if (!pcbFormat || (cbEncoded && !pbEncoded)) return Fail(E_INVALIDARG);
  Layout layout{(dwFormatStrType & CRYPT_FORMAT_STR_MULTI_LINE) != 0};
  std::u16string text;
  bool done = false;
  // Null and integer types below 0x10000 are not strings, so strcmp must not see them; they match
  // no row and take the hex path.
  bool named = lpszStructType && reinterpret_cast<uintptr_t>(lpszStructType) >= 0x10000;
  for (const auto& row : kFormatters) {
    if (named && std::strcmp(row.oid, lpszStructType) == 0) {
      if (!row.format(pbEncoded, cbEncoded, layout, &text)) {
        // A known type with a malformed value fails instead of falling back to hex. The parse
        // errors are cleared so they don't linger in the thread's OpenSSL queue.
        ERR_clear_error();
        return Fail(CRYPT_E_ASN1_BADTAG);
      }
      done = true;
      break;
    }
  }
  if (!done) {
    // With CRYPT_FORMAT_STR_NO_HEX the caller prefers an error to a raw dump when no formatter
    // matched.
    if (dwFormatStrType & CRYPT_FORMAT_STR_NO_HEX) return Fail(ERROR_FILE_NOT_FOUND);
    text = SpacedHex(pbEncoded, cbEncoded);
    if (layout.multiLine) text += u"\r\n";
  }
  // The size is in bytes and counts the terminator: the five characters of "0a ff" need 12.
  return CopyOut(text.c_str(), (text.size() + 1) * sizeof(char16_t), pbFormat, pcbFormat);
}
