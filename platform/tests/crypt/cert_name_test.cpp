/*
 * Checks how certificate names are turned into text, both as whole distinguished names and as
 * single display, email or attribute values. Each test describes a subject, lets Holder build a
 * self-signed certificate around it, and compares the strings returned for different types and
 * flags. The text helpers call the API twice, first without a buffer to learn the size and then
 * with a buffer of exactly that size, and check that both calls give the same count. Counts
 * include the terminating zero, which the helpers cut off before comparing.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "platform/crypt_object.h"
#include "platform/lasterror.h"

using namespace crypt_test;

namespace {

// Owns all three objects and frees them at the end of the scope. A copy would free the same
// pointers again, so keep it as a single local.
struct Holder {
  EVP_PKEY* key = nullptr;
  X509* x509 = nullptr;
  PCCERT_CONTEXT cert = nullptr;
  explicit Holder(const CertParams& wanted) {
    key = NewRsaKey(1024);
    x509 = MakeCert(wanted, key);
    Bytes der = Der(x509);
    cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  }
  ~Holder() {
    CertFreeCertificateContext(cert);
    X509_free(x509);
    EVP_PKEY_free(key);
  }
};

std::string NameText(PCCERT_CONTEXT cert, DWORD strType) {
  CERT_NAME_BLOB* name = &cert->pCertInfo->Subject;
  DWORD count = CertNameToStrW(X509_ASN_ENCODING, name, strType, nullptr, 0);
  std::u16string text(count, u'\0');
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, name, strType, &text[0], count), count);
  // A failed conversion returns 0, and without this test count - 1 would wrap around to a huge
  // size.
  text.resize(count ? count - 1 : 0);
  return Narrow(text);
}

std::string NameString(PCCERT_CONTEXT cert, DWORD type, DWORD flags, void* para) {
  DWORD count = CertGetNameStringW(cert, type, flags, para, nullptr, 0);
  std::u16string text(count, u'\0');
  EXPECT_EQ(CertGetNameStringW(cert, type, flags, para, &text[0], count), count);
  // No test for 0 is needed here, since a missing name still gives a count of 1 and so an empty
  // string.
  text.resize(count - 1);
  return Narrow(text);
}

}  // namespace

TEST(CertName, X500FormsOrderAndSeparators) {
  CertParams wanted;
  wanted.subject.parts = {{"C", "CN"}, {"ST", "Beijing"}, {"O", "Test Org"}, {"OU", "Unit"}, {"CN", "Leaf One"},
                        {"emailAddress", "a@b.cn"}};
  Holder h(wanted);
  struct Row {
    DWORD type;
    const char* text;
  } rows[] = {
      {CERT_X500_NAME_STR, "C=CN, S=Beijing, O=Test Org, OU=Unit, CN=Leaf One, E=a@b.cn"},
      {CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, "E=a@b.cn, CN=Leaf One, OU=Unit, O=Test Org, S=Beijing, C=CN"},
      {CERT_SIMPLE_NAME_STR, "CN, Beijing, Test Org, Unit, Leaf One, a@b.cn"},
      {CERT_OID_NAME_STR,
       "2.5.4.6=CN, 2.5.4.8=Beijing, 2.5.4.10=Test Org, 2.5.4.11=Unit, 2.5.4.3=Leaf One, 1.2.840.113549.1.9.1=a@b.cn"},
      {CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG, "C=CN; S=Beijing; O=Test Org; OU=Unit; CN=Leaf One; E=a@b.cn"},
      {CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG, "C=CN\r\nS=Beijing\r\nO=Test Org\r\nOU=Unit\r\nCN=Leaf One\r\nE=a@b.cn"},
  };
  // Without the reverse flag the parts keep their encoded order. The simple form drops the keys,
  // and the separator flags replace only the comma and space.
  for (const Row& row : rows) EXPECT_EQ(NameText(h.cert, row.type), row.text) << std::hex << row.type;
}

TEST(CertName, QuotingMultiValuedUnknownAndUnicode) {
  CertParams wanted;
  // A leading "+" joins the attribute to the one before it in a single relative name. DER sorts
  // the members of that set by their bytes: the serial number's body is 9 bytes long and the
  // common name's 13, so the serial number comes first.
  wanted.subject.parts = {{"O", "A, B"}, {"OU", "say \"hi\""}, {"2.5.4.97", "VAT-1"}, {"CN", "\xE5\xBC\xA0\xE4\xB8\x89"},
                        {"+serialNumber", "42"}, {"L", " padded"}};
  Holder h(wanted);
  // Values with a comma, a quote or a leading space are quoted, and inner quotes are doubled. An
  // attribute with no known short name is written as "OID." and its number.
  EXPECT_EQ(NameText(h.cert, CERT_X500_NAME_STR),
            "O=\"A, B\", OU=\"say \"\"hi\"\"\", OID.2.5.4.97=VAT-1, SERIALNUMBER=42 + CN=\xE5\xBC\xA0\xE4\xB8\x89, "
            "L=\" padded\"");
  // With both flags set, values appear raw and the plus sign between joined attributes becomes a
  // space.
  EXPECT_EQ(NameText(h.cert, CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG | CERT_NAME_STR_NO_PLUS_FLAG),
            "O=A, B, OU=say \"hi\", OID.2.5.4.97=VAT-1, SERIALNUMBER=42 CN=\xE5\xBC\xA0\xE4\xB8\x89, L= padded");
  // A multi-valued relative name keeps its encoded (DER-sorted) order and stays together when reversed.
  EXPECT_EQ(NameText(h.cert, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG).substr(0, 50),
            std::string("L=\" padded\", SERIALNUMBER=42 + CN=\xE5\xBC\xA0\xE4\xB8\x89, OID.2.5.4.97=").substr(0, 50));
}

TEST(CertName, SizeQueryAndTruncation) {
  CertParams wanted;
  wanted.subject.parts = {{"CN", "Leaf One"}};
  Holder h(wanted);
  CERT_NAME_BLOB* name = &h.cert->pCertInfo->Subject;
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, name, CERT_X500_NAME_STR, nullptr, 0), 12u);  // "CN=Leaf One" + 0
  WCHAR small[5];
  // Five characters hold "CN=L" and the terminating zero, and the return value counts that zero.
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, name, CERT_X500_NAME_STR, small, 5), 5u);
  EXPECT_EQ(Narrow(small), "CN=L");
  BYTE junk[] = {0x04, 0x02, 0x01, 0x02};
  // The junk begins with 0x04, an OCTET STRING tag, where a name must begin with a SEQUENCE.
  CERT_NAME_BLOB bad{sizeof(junk), junk};
  // Starts with an "x" so that the zero checked below proves that the failing call still wrote an
  // empty string.
  WCHAR out[8] = {u'x'};
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &bad, CERT_X500_NAME_STR, out, 8), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
  // Single names are cut in the same way: two letters and the zero fit in three characters.
  EXPECT_EQ(CertGetNameStringW(h.cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, small, 3), 3u);
  EXPECT_EQ(Narrow(small), "Le");
}

TEST(CertName, NameStringTypes) {
  CertParams wanted;
  wanted.subject.parts = {{"C", "CN"}, {"O", "Test Org"}, {"OU", "Unit"}, {"CN", "Leaf One"}};
  wanted.email = "leaf@example.com";
  Holder h(wanted);
  EXPECT_EQ(NameString(h.cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr), "Leaf One");
  // The issuer of a self-signed certificate is its subject, so the flag must not change the text.
  EXPECT_EQ(NameString(h.cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr), "Leaf One");
  // This subject has no email attribute, so the address must come from the certificate's email
  // setting.
  EXPECT_EQ(NameString(h.cert, CERT_NAME_EMAIL_TYPE, 0, nullptr), "leaf@example.com");
  EXPECT_EQ(NameString(h.cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_ORGANIZATION_NAME)), "Test Org");
  EXPECT_EQ(NameString(h.cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_LOCALITY_NAME)), "");
  // For the RDN type the extra argument points to the string flags, while the attribute type takes
  // an OID there.
  DWORD strType = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  EXPECT_EQ(NameString(h.cert, CERT_NAME_RDN_TYPE, 0, &strType), "CN=Leaf One, OU=Unit, O=Test Org, C=CN");

  CertParams noCommonName;
  noCommonName.subject.parts = {{"O", "Only Org"}, {"OU", "Only Unit"}, {"emailAddress", "x@y.cn"}};
  Holder other(noCommonName);
  // Without a common name the unit is chosen, although the organization comes earlier in the
  // subject.
  EXPECT_EQ(NameString(other.cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr), "Only Unit");
  EXPECT_EQ(NameString(other.cert, CERT_NAME_EMAIL_TYPE, 0, nullptr), "x@y.cn");
  // No such name: a count of 1 and the empty text.
  EXPECT_EQ(CertGetNameStringW(other.cert, CERT_NAME_URL_TYPE, 0, nullptr, nullptr, 0), 1u);
}
