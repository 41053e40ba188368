/*
 * Checks how certificate extensions are decoded into structures and formatted as text, and how
 * algorithm and attribute identifiers are looked up. Input values come mostly from OpenSSL, either
 * from its configuration text or from structures built by hand, so the expected results do not
 * depend on an encoder of the code under test. Decoding and formatting use the two-pass size
 * protocol, and the tests also pin the error codes for short buffers, damaged bytes and unknown
 * types.
 */
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "fixtures.h"
#include "platform/crypt_object.h"
#include "platform/lasterror.h"

using namespace crypt_test;

namespace {

// The value of one extension made by OpenSSL from its configuration text.
Bytes ExtensionValue(int nid, const char* text) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, nid, text);
  // The returned string belongs to the extension, so its bytes are copied before the extension is
  // freed. The text must be valid for the given nid, because OpenSSL returns null otherwise.
  const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
  Bytes out(value->data, value->data + value->length);
  X509_EXTENSION_free(ext);
  return out;
}

// Formats a value in two passes and returns it as a narrow string. Sizes are in bytes and include
// the closing NUL: 40 characters need 82 bytes, which makes 41 UTF-16 units. The NUL is checked
// and then removed, so that comparisons see the text only.
std::string Format(const char* oid, const Bytes& value, DWORD strType = 0) {
  DWORD size = 0;
  EXPECT_TRUE(CryptFormatObject(X509_ASN_ENCODING, 0, strType, nullptr, oid, value.data(),
                                static_cast<DWORD>(value.size()), nullptr, &size));
  std::u16string text(size / 2, u'\0');
  EXPECT_TRUE(CryptFormatObject(X509_ASN_ENCODING, 0, strType, nullptr, oid, value.data(),
                                static_cast<DWORD>(value.size()), &text[0], &size));
  EXPECT_EQ(text.back(), u'\0');
  text.pop_back();
  return Narrow(text);
}

}  // namespace

TEST(CryptObject, DecodeCrlDistributionPoints) {
  Bytes value = ExtensionValue(NID_crl_distribution_points, "URI:http://one.example/a.crl,URI:ldap://one.example/cn=a");
  CertParams wanted;
  wanted.subject.parts = {{"CN", "dp"}};
  wanted.crlUrls = {"http://first.example/1.crl", "http://second.example/2.crl"};
  EVP_PKEY* key = NewRsaKey(1024);
  X509* x509 = MakeCert(wanted, key);
  Bytes der = Der(x509);
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  // The result points into the certificate context, which is why cert is freed only at the end of
  // the test.
  PCERT_EXTENSION ext = CertFindExtension(szOID_CRL_DIST_POINTS, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
  ASSERT_NE(ext, nullptr);
  DWORD size = 0;
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_CRL_DIST_POINTS, ext->Value.pbData,
                                ext->Value.cbData, 0, nullptr, &size));
  // The decoded structure contains pointers, so the buffer is made of 64-bit words to align it.
  // The size is rounded up: 50 bytes would take 7 words, or 56 bytes.
  std::vector<uint64_t> buffer((size + 7) / 8);
  // The rounded buffer may really have room for the full result, so the failure must come from the
  // stated size alone.
  DWORD shortSize = size - 1;
  EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, X509_CRL_DIST_POINTS, ext->Value.pbData, ext->Value.cbData, 0,
                                 buffer.data(), &shortSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_CRL_DIST_POINTS, ext->Value.pbData, ext->Value.cbData, 0,
                                buffer.data(), &size));
  auto* info = reinterpret_cast<CRL_DIST_POINTS_INFO*>(buffer.data());
  ASSERT_EQ(info->cDistPoint, 2u);
  for (DWORD i = 0; i < 2; ++i) {
    const CRL_DIST_POINT& point = info->rgDistPoint[i];
    EXPECT_EQ(point.DistPointName.dwDistPointNameChoice, static_cast<DWORD>(CRL_DIST_POINT_FULL_NAME));
    ASSERT_EQ(point.DistPointName.FullName.cAltEntry, 1u);
    EXPECT_EQ(point.DistPointName.FullName.rgAltEntry[0].dwAltNameChoice, static_cast<DWORD>(CERT_ALT_NAME_URL));
  }
  // Checking the second point shows that the encoded order is kept.
  EXPECT_EQ(Narrow(info->rgDistPoint[1].DistPointName.FullName.rgAltEntry[0].pwszURL), "http://second.example/2.crl");

  // OpenSSL's text form makes one point per name; by OID as structure type.
  Bytes oneValue = value;
  size = 0;
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, szOID_CRL_DIST_POINTS, oneValue.data(),
                                static_cast<DWORD>(oneValue.size()), 0, nullptr, &size));
  // Replaces the previous contents, and the vector may move its memory, so info and all pointers
  // reached through it are stale until they are set again below.
  buffer.assign((size + 7) / 8, 0);
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, szOID_CRL_DIST_POINTS, oneValue.data(),
                                static_cast<DWORD>(oneValue.size()), 0, buffer.data(), &size));
  info = reinterpret_cast<CRL_DIST_POINTS_INFO*>(buffer.data());
  ASSERT_EQ(info->cDistPoint, 2u);
  ASSERT_EQ(info->rgDistPoint[1].DistPointName.FullName.cAltEntry, 1u);
  EXPECT_EQ(Narrow(info->rgDistPoint[1].DistPointName.FullName.rgAltEntry[0].pwszURL), "ldap://one.example/cn=a");

  // A directory name first, then a URL.
  DIST_POINT* point = DIST_POINT_new();
  point->distpoint = DIST_POINT_NAME_new();
  // Type 0 selects the full name in the union; type 1 would select the relative name and make the
  // fullname member invalid.
  point->distpoint->type = 0;
  point->distpoint->name.fullname = sk_GENERAL_NAME_new_null();
  X509_NAME* dir = X509_NAME_new();
  X509_NAME_add_entry_by_txt(dir, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CRL1"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(dir, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CA"), -1, -1, 0);
  GENERAL_NAME* dirName = GENERAL_NAME_new();
  // The set0 and push calls hand ownership over, from name to entry to list to point. The single
  // CRL_DIST_POINTS_free below therefore releases the whole tree, and nothing in it may be freed
  // separately.
  GENERAL_NAME_set0_value(dirName, GEN_DIRNAME, dir);
  sk_GENERAL_NAME_push(point->distpoint->name.fullname, dirName);
  GENERAL_NAME* url = GENERAL_NAME_new();
  ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
  ASN1_STRING_set(ia5, "http://d/x.crl", -1);
  GENERAL_NAME_set0_value(url, GEN_URI, ia5);
  sk_GENERAL_NAME_push(point->distpoint->name.fullname, url);
  CRL_DIST_POINTS* points = sk_DIST_POINT_new_null();
  sk_DIST_POINT_push(points, point);
  unsigned char* encoded = nullptr;
  int encodedLength = i2d_CRL_DIST_POINTS(points, &encoded);
  Bytes mixed(encoded, encoded + encodedLength);
  OPENSSL_free(encoded);
  CRL_DIST_POINTS_free(points);
  size = 0;
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_CRL_DIST_POINTS, mixed.data(), static_cast<DWORD>(mixed.size()),
                                0, nullptr, &size));
  buffer.assign((size + 7) / 8, 0);
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_CRL_DIST_POINTS, mixed.data(), static_cast<DWORD>(mixed.size()),
                                0, buffer.data(), &size));
  info = reinterpret_cast<CRL_DIST_POINTS_INFO*>(buffer.data());
  const CERT_ALT_NAME_ENTRY& first = info->rgDistPoint[0].DistPointName.FullName.rgAltEntry[0];
  ASSERT_EQ(first.dwAltNameChoice, static_cast<DWORD>(CERT_ALT_NAME_DIRECTORY_NAME));
  // Copies only the length and the pointer; the name bytes remain in buffer, which must not be
  // refilled before the conversion.
  CERT_NAME_BLOB dirBlob = first.DirectoryName;
  WCHAR text[64];
  // The name was built with CN first and O second. The reverse flag turns that into "O=CA,
  // CN=CRL1", while the formatted text checked next keeps the encoded order.
  CertNameToStrW(X509_ASN_ENCODING, &dirBlob, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, text, 64);
  EXPECT_EQ(Narrow(text), "O=CA, CN=CRL1");
  EXPECT_EQ(Format(szOID_CRL_DIST_POINTS, mixed),
            "[1]CRL Distribution Point: Distribution Point Name: Full Name: Directory Address:CN=CRL1, O=CA, "
            "URL=http://d/x.crl");

  // Failures: bad bytes, unknown structure type.
  BYTE junk[] = {0x30, 0x05, 0x02, 0x01};
  size = 0;
  // The header announces 5 bytes of content but only 2 follow, so the decoder reports the end of
  // data.
  EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, X509_CRL_DIST_POINTS, junk, sizeof(junk), 0, nullptr, &size));
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_EOD);
  BYTE wrong[] = {0x04, 0x01, 0x00};
  // This value is complete and its length is right, so only the tag can be at fault. That
  // separates the wrong type from the truncated case above.
  EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, X509_CRL_DIST_POINTS, wrong, sizeof(wrong), 0, nullptr, &size));
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
  // An unknown structure type has its own error code, although the same bytes gave a tag error
  // just before.
  EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, "1.2.3.4", wrong, sizeof(wrong), 0, nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  CertFreeCertificateContext(cert);
  X509_free(x509);
  EVP_PKEY_free(key);
}

TEST(CryptObject, DecodeOtherExtensions) {
  Bytes usage = ExtensionValue(NID_key_usage, "digitalSignature,nonRepudiation");
  // The first element receives the decoded structure, and the other three serve as room for the
  // bytes its pbData points to.
  CRYPT_BIT_BLOB bits[4];
  DWORD size = sizeof(bits);
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_KEY_USAGE, usage.data(), static_cast<DWORD>(usage.size()), 0,
                                bits, &size));
  ASSERT_EQ(bits[0].cbData, 1u);
  // Key usage bits count from the top of the byte: digitalSignature is bit 0 (0x80) and
  // nonRepudiation bit 1 (0x40), together 0xC0.
  EXPECT_EQ(bits[0].pbData[0], 0xC0);
  Bytes basic = ExtensionValue(NID_basic_constraints, "CA:TRUE,pathlen:2");
  CERT_BASIC_CONSTRAINTS2_INFO bc{};
  size = sizeof(bc);
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, szOID_BASIC_CONSTRAINTS2, basic.data(),
                                static_cast<DWORD>(basic.size()), 0, &bc, &size));
  EXPECT_TRUE(bc.fCA);
  EXPECT_TRUE(bc.fPathLenConstraint);
  EXPECT_EQ(bc.dwPathLenConstraint, 2u);
  Bytes eku = ExtensionValue(NID_ext_key_usage, "clientAuth,emailProtection");
  // The result holds the structure, its pointer array and the identifier strings in one block, for
  // which 512 bytes are plenty.
  std::vector<uint64_t> buffer(64);
  size = static_cast<DWORD>(buffer.size() * 8);
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, eku.data(), static_cast<DWORD>(eku.size()),
                                0, buffer.data(), &size));
  auto* usageList = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  ASSERT_EQ(usageList->cUsageIdentifier, 2u);
  // Index 1 must be emailProtection, the second name in the input, so this checks the order as
  // well as the string.
  EXPECT_STREQ(usageList->rgpszUsageIdentifier[1], "1.3.6.1.5.5.7.3.4");
}

TEST(CryptObject, FormatTexts) {
  // The hex number in the key usage texts is the raw bit byte: 0x80 and 0x20 give a0, 0x04 and
  // 0x02 give 06. The single cRLSign bit produces two phrases in the expected text. For an
  // identifier with no formatter of its own, the expected text is a plain hex dump.
  struct Row {
    const char* name;
    const char* oid;
    Bytes value;
    const char* text;
  } rows[] = {
      {"key usage", szOID_KEY_USAGE, ExtensionValue(NID_key_usage, "digitalSignature,keyEncipherment"),
       "Digital Signature, Key Encipherment (a0)"},
      {"crl signing", szOID_KEY_USAGE, ExtensionValue(NID_key_usage, "keyCertSign,cRLSign"),
       "Certificate Signing, Off-line CRL Signing, CRL Signing (06)"},
      {"basic constraints", szOID_BASIC_CONSTRAINTS2, ExtensionValue(NID_basic_constraints, "CA:FALSE"),
       "Subject Type=End Entity, Path Length Constraint=None"},
      {"enhanced key usage", szOID_ENHANCED_KEY_USAGE, ExtensionValue(NID_ext_key_usage, "clientAuth"),
       "Client Authentication (1.3.6.1.5.5.7.3.2)"},
      {"alternative name", szOID_SUBJECT_ALT_NAME2, ExtensionValue(NID_subject_alt_name, "email:a@b.cn,DNS:x.cn"),
       "RFC822 Name=a@b.cn, DNS Name=x.cn"},
      {"distribution points", szOID_CRL_DIST_POINTS, ExtensionValue(NID_crl_distribution_points, "URI:http://c/1.crl"),
       "[1]CRL Distribution Point: Distribution Point Name: Full Name: URL=http://c/1.crl"},
      {"unknown", "1.2.3.4", Bytes{0x30, 0x03, 0x01, 0x01, 0xFF}, "30 03 01 01 ff"},
  };
  for (const Row& row : rows) EXPECT_EQ(Format(row.oid, row.value), row.text) << row.name;
  // With the multi-line flag the key usage text stays the same but ends in a line break.
  EXPECT_EQ(Format(szOID_KEY_USAGE, rows[0].value, CRYPT_FORMAT_STR_MULTI_LINE),
            "Digital Signature, Key Encipherment (a0)\r\n");
  DWORD size = 4;
  BYTE small[4];
  EXPECT_FALSE(CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, szOID_KEY_USAGE, rows[0].value.data(),
                                 static_cast<DWORD>(rows[0].value.size()), small, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // The failed call reports the full need: 40 characters and the closing NUL at two bytes each, 82
  // bytes in all.
  EXPECT_EQ(size, (40u + 1) * 2);
  BYTE bad[] = {0x30, 0x01};
  size = 0;
  // The header promises one byte that is not there. For a known identifier such a value is an
  // error even on the size query, with no fallback to a hex dump.
  EXPECT_FALSE(CryptFormatObject(X509_ASN_ENCODING, 0, 0, nullptr, szOID_KEY_USAGE, bad, sizeof(bad), nullptr, &size));
}

TEST(CryptObject, OidInformation) {
  struct Row {
    const char* oid;
    DWORD group;
    const char* name;
  } rows[] = {
      {"1.2.840.113549.1.1.5", 0, "sha1RSA"},
      {"1.2.840.113549.1.1.11", CRYPT_SIGN_ALG_OID_GROUP_ID, "sha256RSA"},
      {"1.2.156.10197.1.501", 0, "sm3SM2"},
      {"1.2.840.10045.4.3.2", 0, "sha256ECDSA"},
      {"1.2.840.113549.1.1.1", CRYPT_PUBKEY_ALG_OID_GROUP_ID, "RSA"},
      {"2.5.4.3", CRYPT_RDN_ATTR_OID_GROUP_ID, "CN"},
  };
  for (const Row& row : rows) {
    // The key is an untyped pointer whose meaning depends on the first argument, here a narrow
    // identifier string. Group 0 searches all groups, while another value restricts the search to
    // that one.
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(row.oid), row.group);
    ASSERT_NE(info, nullptr) << row.oid;
    EXPECT_EQ(Narrow(info->pwszName), row.name);
    EXPECT_STREQ(info->pszOID, row.oid);
  }
  // The identifier exists, as the first row shows, but it names a signature algorithm, so a search
  // limited to the hash group must not return it.
  EXPECT_EQ(CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>("1.2.840.113549.1.1.5"),
                             CRYPT_HASH_ALG_OID_GROUP_ID),
            nullptr);
  EXPECT_EQ(CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>("1.9.9.9"), 0), nullptr);
  ALG_ID sha1 = CALG_SHA1;
  PCCRYPT_OID_INFO byAlg = CryptFindOIDInfo(CRYPT_OID_INFO_ALGID_KEY, &sha1, 0);
  ASSERT_NE(byAlg, nullptr);
  EXPECT_STREQ(byAlg->pszOID, "1.3.14.3.2.26");
  // A signature lookup takes two adjacent values, the hash first and the public key algorithm
  // second, so the order in the array matters.
  ALG_ID pair[2] = {CALG_SHA_256, CALG_RSA_SIGN};
  PCCRYPT_OID_INFO bySign = CryptFindOIDInfo(CRYPT_OID_INFO_SIGN_KEY, pair, 0);
  ASSERT_NE(bySign, nullptr);
  EXPECT_STREQ(bySign->pszOID, "1.2.840.113549.1.1.11");
  // The stored name is "sha1RSA", so finding it with different letter case shows that names are
  // compared without regard to case.
  PCCRYPT_OID_INFO byName = CryptFindOIDInfo(CRYPT_OID_INFO_NAME_KEY, const_cast<char16_t*>(u"SHA1rsa"), 0);
  ASSERT_NE(byName, nullptr);
  EXPECT_STREQ(byName->pszOID, "1.2.840.113549.1.1.5");
}
