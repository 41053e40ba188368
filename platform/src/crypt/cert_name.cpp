// Names as text (CertNameToStrW, CertGetNameStringW) and name, serial and key comparisons.
#include <openssl/x509v3.h>

#include <algorithm>

#include "crypt_internal.h"
#include "oid_table.h"
#include "platform/crypt_object.h"

namespace platform_crypt {

namespace {

// Renders encoded names as text and compares names, serial numbers and keys. A name is decoded
// into a flat list of attributes, each with its OID, its text and the number of the relative name
// it came from. The string conversion regroups that list and adds separators, keys and quotes,
// while the display lookups pick one value from it or from the alternative-name extension. The
// comparisons work on the encoded bytes and do not use the list.
struct NameAttr {
  std::string oid;
  std::u16string value;
  // Attributes of one multi-valued relative name share this number, which is how NameToString
  // finds the ones to join with a plus.
  int set;
};

std::u16string ValueText(const ASN1_STRING* value) {
  switch (ASN1_STRING_type(value)) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_VISIBLESTRING: {
      unsigned char* utf8 = nullptr;
      // On failure n is negative and utf8 stays null, so the result is empty and the free does
      // nothing.
      int n = ASN1_STRING_to_UTF8(&utf8, value);
      std::u16string out;
      if (n >= 0) out = Utf8ToUtf16(std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)));
      OPENSSL_free(utf8);
      return out;
    }
    default: {
      // Other value types: "#" and the hex of the encoded value.
      ASN1_TYPE* any = ASN1_TYPE_new();
      // ASN1_TYPE_set takes ownership of what it is given, so it gets a copy; otherwise freeing
      // the wrapper would also free the name's own value. An OCTET STRING of 01 02 comes out as
      // #04020102.
      ASN1_STRING* copy = ASN1_STRING_dup(value);
      ASN1_TYPE_set(any, ASN1_STRING_type(value), copy);
      unsigned char* der = nullptr;
      Bytes encoded = I2dBytes(i2d_ASN1_TYPE(any, &der), &der);
      ASN1_TYPE_free(any);
      return u"#" + Utf8ToUtf16(HexUpper(encoded.data(), encoded.size()));
    }
  }
}

bool ParseName(const BYTE* data, DWORD size, std::vector<NameAttr>* out) {
  // Empty input fails, whereas a well-formed name with no attributes succeeds and adds nothing to
  // out.
  if (!data || size == 0) return false;
  const unsigned char* p = data;
  X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(size));
  if (!name) return false;
  int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    out->push_back({ObjToText(X509_NAME_ENTRY_get_object(entry)), ValueText(X509_NAME_ENTRY_get_data(entry)),
                    X509_NAME_ENTRY_set(entry)});
  }
  X509_NAME_free(name);
  return true;
}

bool NeedsQuotes(const std::u16string& value) {
  // An empty value is quoted too, so it shows as a pair of quotes.
  if (value.empty()) return true;
  if (value.front() == u' ' || value.back() == u' ' || value.front() == u'\t' || value.back() == u'\t') return true;
  return value.find_first_of(u",+=\"\r\n<>#;") != std::u16string::npos;
}

std::u16string Quoted(const std::u16string& value, DWORD strType) {
  if ((strType & CERT_NAME_STR_NO_QUOTING_FLAG) || !NeedsQuotes(value)) return value;
  std::u16string out = u"\"";
  for (char16_t c : value) {
    out.push_back(c);
    // A quote inside the value is doubled, so A "B" becomes "A ""B""".
    if (c == u'"') out.push_back(c);
  }
  out.push_back(u'"');
  return out;
}

std::u16string RdnSeparator(DWORD strType) {
  if (strType & CERT_NAME_STR_SEMICOLON_FLAG) return u"; ";
  if (strType & CERT_NAME_STR_CRLF_FLAG) return u"\r\n";
  return u", ";
}

// The list is freshly decoded, or null if the extension is absent, and the caller must free it
// through *owned.
const GENERAL_NAMES* AltNames(X509* x509, bool issuer, GENERAL_NAMES** owned) {
  *owned = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(x509, issuer ? NID_issuer_alt_name : NID_subject_alt_name, nullptr, nullptr));
  return *owned;
}

std::u16string AltNameOfType(X509* x509, bool issuer, int type) {
  GENERAL_NAMES* names = nullptr;
  AltNames(x509, issuer, &names);
  std::u16string out;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == type) {
      // Reading ia5 is right only for types whose value is an IA5 string, such as the email, DNS
      // and URI types asked for here.
      out = ValueText(name->d.ia5);
      break;
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

std::u16string FirstAttr(const std::vector<NameAttr>& attrs, const char* oid) {
  for (const NameAttr& attr : attrs) {
    if (attr.oid == oid) return attr.value;
  }
  return std::u16string();
}

std::u16string SimpleDisplay(const std::vector<NameAttr>& attrs, X509* x509, bool issuer) {
  static const char* const kOrder[] = {szOID_COMMON_NAME, szOID_ORGANIZATIONAL_UNIT_NAME, szOID_ORGANIZATION_NAME,
                                       szOID_RSA_emailAddr};
  // The preference order decides, not the position in the name: C=US, O=Acme, with no common name
  // or unit, displays as Acme.
  for (const char* oid : kOrder) {
    std::u16string value = FirstAttr(attrs, oid);
    if (!value.empty()) return value;
  }
  std::u16string email = AltNameOfType(x509, issuer, GEN_EMAIL);
  if (!email.empty()) return email;
  return attrs.empty() ? std::u16string() : attrs.front().value;
}

}  // namespace

std::u16string NameToString(const BYTE* name, DWORD size, DWORD strType) {
  std::vector<NameAttr> attrs;
  if (!ParseName(name, size, &attrs)) return std::u16string();
  // Group the attributes by relative name.
  std::vector<std::vector<const NameAttr*>> rdns;
  for (const NameAttr& attr : attrs) {
    // A change of number starts a new group; comparing with the last group is enough because
    // attributes of one relative name are adjacent.
    if (rdns.empty() || rdns.back().front()->set != attr.set) rdns.emplace_back();
    rdns.back().push_back(&attr);
  }
  // Only the order of the relative names is reversed; attributes joined by a plus keep theirs.
  if (strType & CERT_NAME_STR_REVERSE_FLAG) std::reverse(rdns.begin(), rdns.end());
  // The low 16 bits hold the form and the high ones the flags: 0x02000003 is the X.500 form, 3,
  // with the reverse flag. A form that is neither OID nor X.500 writes values without keys.
  DWORD form = strType & 0xFFFF;
  std::u16string plus = (strType & CERT_NAME_STR_NO_PLUS_FLAG) ? u" " : u" + ";
  std::u16string out;
  for (size_t r = 0; r < rdns.size(); ++r) {
    if (r) out += RdnSeparator(strType);
    for (size_t a = 0; a < rdns[r].size(); ++a) {
      if (a) out += plus;
      const NameAttr& attr = *rdns[r][a];
      if (form == CERT_OID_NAME_STR) {
        out += Utf8ToUtf16(attr.oid) + u"=";
      } else if (form == CERT_X500_NAME_STR) {
        out += RdnKey(attr.oid) + u"=";
      }
      out += Quoted(attr.value, strType);
    }
  }
  return out;
}

}  // namespace platform_crypt

using namespace platform_crypt;

DWORD CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz, DWORD csz) {
  (void)dwCertEncodingType;
  DWORD form = dwStrType & 0xFFFF;
  std::vector<NameAttr> probe;
  // NameToString gives an empty string both for a malformed name and for one with no attributes,
  // so the name is parsed here first to tell them apart.
  bool ok = pName && (form == CERT_SIMPLE_NAME_STR || form == CERT_OID_NAME_STR || form == CERT_X500_NAME_STR) &&
            ParseName(pName->pbData, pName->cbData, &probe);
  if (!ok) {
    if (psz && csz) psz[0] = 0;
    SetLastError(pName ? CRYPT_E_ASN1_BADTAG : E_INVALIDARG);
    return 0;
  }
  return CopyWideText(NameToString(pName->pbData, pName->cbData, dwStrType), psz, csz);
}

DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPWSTR pszNameString, DWORD cchNameString) {
  // Held to the end because blob and x509 point into the context's data.
  std::lock_guard<std::recursive_mutex> lock(GlobalLock());
  CertCtx* cert = LookupCert(pCertContext);
  if (!cert) {
    SetLastError(E_INVALIDARG);
    return CopyWideText(std::u16string(), pszNameString, cchNameString);
  }
  bool issuer = (dwFlags & CERT_NAME_ISSUER_FLAG) != 0;
  const CERT_NAME_BLOB& blob = issuer ? cert->data->info.Issuer : cert->data->info.Subject;
  std::vector<NameAttr> attrs;
  ParseName(blob.pbData, blob.cbData, &attrs);
  X509* x509 = cert->data->x509;
  std::u16string text;
  switch (dwType) {
    case CERT_NAME_EMAIL_TYPE:
      text = AltNameOfType(x509, issuer, GEN_EMAIL);
      if (text.empty()) text = FirstAttr(attrs, szOID_RSA_emailAddr);
      break;
    case CERT_NAME_RDN_TYPE:
      // With no parameter the string type is 0, so the values are joined without keys.
      text = NameToString(blob.pbData, blob.cbData, pvTypePara ? *static_cast<DWORD*>(pvTypePara) : 0);
      break;
    case CERT_NAME_ATTR_TYPE:
      if (pvTypePara) text = FirstAttr(attrs, static_cast<const char*>(pvTypePara));
      break;
    case CERT_NAME_FRIENDLY_DISPLAY_TYPE: {
      auto it = cert->props.find(CERT_FRIENDLY_NAME_PROP_ID);
      // The friendly name describes the certificate itself, so a request for the issuer skips it
      // and uses the display name.
      if (!issuer && it != cert->props.end() && it->second.size() >= 2) {
        text.assign(reinterpret_cast<const char16_t*>(it->second.data()), it->second.size() / 2);
        // Cuts the text at its first null character: 8 bytes holding Bob and a terminator make
        // four units, and this leaves three.
        text = text.c_str();
      }
      if (text.empty()) text = SimpleDisplay(attrs, x509, issuer);
      break;
    }
    case CERT_NAME_SIMPLE_DISPLAY_TYPE:
      text = SimpleDisplay(attrs, x509, issuer);
      break;
    case CERT_NAME_DNS_TYPE:
      text = AltNameOfType(x509, issuer, GEN_DNS);
      if (text.empty()) text = FirstAttr(attrs, szOID_COMMON_NAME);
      break;
    case CERT_NAME_URL_TYPE:
      text = AltNameOfType(x509, issuer, GEN_URI);
      break;
    default:
      break;
  }
  return CopyWideText(text, pszNameString, cchNameString);
}

BOOL CertCompareCertificateName(DWORD dwCertEncodingType, PCERT_NAME_BLOB pCertName1, PCERT_NAME_BLOB pCertName2) {
  (void)dwCertEncodingType;
  if (!pCertName1 || !pCertName2) return Fail(E_INVALIDARG);
  // Encoded bytes are compared, not text, so the same name in another string type counts as
  // different. Unequal names return FALSE without setting an error.
  if (pCertName1->cbData != pCertName2->cbData) return FALSE;
  return pCertName1->cbData == 0 || std::memcmp(pCertName1->pbData, pCertName2->pbData, pCertName1->cbData) == 0;
}

BOOL CertCompareIntegerBlob(PCRYPT_INTEGER_BLOB pInt1, PCRYPT_INTEGER_BLOB pInt2) {
  if (!pInt1 || !pInt2) return Fail(E_INVALIDARG);
  // Little-endian; leading zero bytes of a positive number and 0xFF bytes of a negative one do not count.
  auto significant = [](const CRYPT_INTEGER_BLOB* blob) {
    DWORD n = blob->cbData;
    if (n == 0) return n;
    // The last byte is the most significant, and its top bit gives the sign. 34 12 00 and 34 12
    // both count as two bytes and compare equal; at least one byte is kept, so 00 00 counts as
    // one.
    BYTE pad = (blob->pbData[n - 1] & 0x80) ? 0xFF : 0x00;
    while (n > 1 && blob->pbData[n - 1] == pad) --n;
    return n;
  };
  DWORD n1 = significant(pInt1), n2 = significant(pInt2);
  return n1 == n2 && (n1 == 0 || std::memcmp(pInt1->pbData, pInt2->pbData, n1) == 0);
}

BOOL CertCompareCertificate(DWORD dwCertEncodingType, PCERT_INFO pCertId1, PCERT_INFO pCertId2) {
  if (!pCertId1 || !pCertId2) return Fail(E_INVALIDARG);
  // Issuer and serial number together identify a certificate, so the other fields are not
  // compared.
  return CertCompareCertificateName(dwCertEncodingType, &pCertId1->Issuer, &pCertId2->Issuer) &&
         CertCompareIntegerBlob(&pCertId1->SerialNumber, &pCertId2->SerialNumber);
}

BOOL CertComparePublicKeyInfo(DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pPublicKey1,
                              PCERT_PUBLIC_KEY_INFO pPublicKey2) {
  (void)dwCertEncodingType;
  if (!pPublicKey1 || !pPublicKey2) return Fail(E_INVALIDARG);
  // The key bits alone decide; algorithm, parameters and unused-bit count are not compared.
  const CRYPT_BIT_BLOB& a = pPublicKey1->PublicKey;
  const CRYPT_BIT_BLOB& b = pPublicKey2->PublicKey;
  return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}
