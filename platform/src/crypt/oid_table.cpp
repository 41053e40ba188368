// The OID information table and CryptFindOIDInfo.
#include <cctype>
#include <cstring>
#include <algorithm>

#include "crypt_internal.h"
#include "oid_table.h"

namespace platform_crypt {

namespace {

// A constant table of object identifiers with names, groups and algorithm numbers, and the lookups
// over it. Every lookup is a linear scan that returns the first fitting row, so row order decides
// between rows that match equally. FindOidRow searches by dotted text and serves RdnKey and
// OidDisplayName, which fall back to the number itself; CryptFindOIDInfo scans the same rows by
// one of four kinds of key. Nothing is written after initialisation, so the lookups need no lock.
#define OID_ROW(oid, name, group, algid, pubAlg) \
  { {sizeof(CRYPT_OID_INFO), oid, name, group, {algid}, {0, nullptr}}, pubAlg }

// An algorithm number of 0 means that the row has none, and the numeric lookups skip such rows.
// The last column is used by signature rows only. CryptFindOIDInfo hands out addresses inside this
// table, so it must keep static storage.
const OidRow kRows[] = {
    // Hashes.
    OID_ROW("1.2.840.113549.2.5", u"md5", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_MD5, 0),
    OID_ROW("1.3.14.3.2.26", u"sha1", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA1, 0),
    OID_ROW("2.16.840.1.101.3.4.2.1", u"sha256", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA_256, 0),
    OID_ROW("2.16.840.1.101.3.4.2.2", u"sha384", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA_384, 0),
    OID_ROW("2.16.840.1.101.3.4.2.3", u"sha512", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA_512, 0),
    OID_ROW("1.2.156.10197.1.401", u"sm3", CRYPT_HASH_ALG_OID_GROUP_ID, 0, 0),
    // Content encryption.
    OID_ROW("1.2.840.113549.3.2", u"rc2", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_RC2, 0),
    OID_ROW("1.2.840.113549.3.4", u"rc4", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_RC4, 0),
    OID_ROW("1.3.14.3.2.7", u"des", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_DES, 0),
    OID_ROW("1.2.840.113549.3.7", u"3des", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_3DES, 0),
    OID_ROW("2.16.840.1.101.3.4.1.2", u"aes128", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_AES_128, 0),
    OID_ROW("2.16.840.1.101.3.4.1.22", u"aes192", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_AES_192, 0),
    OID_ROW("2.16.840.1.101.3.4.1.42", u"aes256", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_AES_256, 0),
    OID_ROW("1.2.156.10197.1.104", u"sm4", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, 0, 0),
    // Public keys.
    OID_ROW("1.2.840.113549.1.1.1", u"RSA", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_RSA_KEYX, 0),
    OID_ROW("1.2.840.10040.4.1", u"DSA", CRYPT_PUBKEY_ALG_OID_GROUP_ID, 0, 0),
    OID_ROW("1.2.840.10045.2.1", u"ECC", CRYPT_PUBKEY_ALG_OID_GROUP_ID, 0, 0),
    OID_ROW("1.2.156.10197.1.301", u"SM2", CRYPT_PUBKEY_ALG_OID_GROUP_ID, 0, 0),
    // Signatures: hash algorithm and public-key algorithm.
    OID_ROW("1.2.840.113549.1.1.4", u"md5RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_MD5, CALG_RSA_SIGN),
    OID_ROW("1.2.840.113549.1.1.5", u"sha1RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA1, CALG_RSA_SIGN),
    OID_ROW("1.2.840.113549.1.1.11", u"sha256RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_256, CALG_RSA_SIGN),
    OID_ROW("1.2.840.113549.1.1.12", u"sha384RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_384, CALG_RSA_SIGN),
    OID_ROW("1.2.840.113549.1.1.13", u"sha512RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_512, CALG_RSA_SIGN),
    OID_ROW("1.2.840.113549.1.1.10", u"RSASSA-PSS", CRYPT_SIGN_ALG_OID_GROUP_ID, 0, 0),
    OID_ROW("1.2.840.10045.4.1", u"sha1ECDSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA1, CALG_ECDSA),
    OID_ROW("1.2.840.10045.4.3.2", u"sha256ECDSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_256, CALG_ECDSA),
    OID_ROW("1.2.840.10045.4.3.3", u"sha384ECDSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_384, CALG_ECDSA),
    OID_ROW("1.2.840.10045.4.3.4", u"sha512ECDSA", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_SHA_512, CALG_ECDSA),
    OID_ROW("1.2.156.10197.1.501", u"sm3SM2", CRYPT_SIGN_ALG_OID_GROUP_ID, 0, 0),
    // Name attributes: the key of the X.500 text form.
    OID_ROW("2.5.4.3", u"CN", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.7", u"L", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.10", u"O", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.11", u"OU", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("1.2.840.113549.1.9.1", u"E", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.6", u"C", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.8", u"S", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.9", u"STREET", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.12", u"T", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.42", u"G", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.43", u"I", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.4", u"SN", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("0.9.2342.19200300.100.1.25", u"DC", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.5", u"SERIALNUMBER", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.17", u"PostalCode", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.13", u"Description", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.18", u"POBox", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.20", u"Phone", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.4.46", u"dnQualifier", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("1.2.840.113549.1.9.2", u"UnstructuredName", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("1.2.840.113549.1.9.8", u"UnstructuredAddress", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("0.9.2342.19200300.100.1.1", u"UID", CRYPT_RDN_ATTR_OID_GROUP_ID, 0, 0),
    // Extensions.
    OID_ROW("2.5.29.14", u"Subject Key Identifier", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.29.15", u"Key Usage", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.29.17", u"Subject Alternative Name", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.29.18", u"Issuer Alternative Name", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.29.19", u"Basic Constraints", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.29.21", u"CRL Reason Code", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.29.31", u"CRL Distribution Points", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.29.32", u"Certificate Policies", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.29.35", u"Authority Key Identifier", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.5.29.37", u"Enhanced Key Usage", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("1.3.6.1.5.5.7.1.1", u"Authority Information Access", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0, 0),
    OID_ROW("2.16.840.1.113730.1.1", u"Netscape Cert Type", CRYPT_EXT_OR_ATTR_OID_GROUP_ID, 0, 0),
    // Enhanced key usages.
    OID_ROW("1.3.6.1.5.5.7.3.1", u"Server Authentication", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0, 0),
    OID_ROW("1.3.6.1.5.5.7.3.2", u"Client Authentication", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0, 0),
    OID_ROW("1.3.6.1.5.5.7.3.3", u"Code Signing", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0, 0),
    OID_ROW("1.3.6.1.5.5.7.3.4", u"Secure Email", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0, 0),
    OID_ROW("1.3.6.1.5.5.7.3.8", u"Time Stamping", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0, 0),
    OID_ROW("1.3.6.1.5.5.7.3.9", u"OCSP Signing", CRYPT_ENHKEY_USAGE_OID_GROUP_ID, 0, 0),
};

// Group 0 acts as a wildcard, here and for callers of both public searches.
bool GroupMatches(const OidRow& row, DWORD group) { return group == 0 || row.info.dwGroupId == group; }

}  // namespace

const OidRow* FindOidRow(const char* oid, DWORD group) {
  if (!oid) return nullptr;
  for (const OidRow& row : kRows) {
    if (GroupMatches(row, group) && std::strcmp(row.info.pszOID, oid) == 0) return &row;
  }
  return nullptr;
}

std::u16string RdnKey(const std::string& oid) {
  const OidRow* row = FindOidRow(oid.c_str(), CRYPT_RDN_ATTR_OID_GROUP_ID);
  return row ? std::u16string(row->info.pwszName) : u"OID." + Utf8ToUtf16(oid);
}

std::u16string OidDisplayName(const std::string& oid) {
  const OidRow* row = FindOidRow(oid.c_str(), 0);
  return row ? std::u16string(row->info.pwszName) : Utf8ToUtf16(oid);
}

}  // namespace platform_crypt

using namespace platform_crypt;

// The type of pvKey depends on dwKeyType: narrow dotted text, wide name, one ALG_ID, or an array
// of two. The result points into the static table, so the caller must not free it. Null means no
// match, a null key or an unknown key type.
PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD dwKeyType, void* pvKey, DWORD dwGroupId) {
  if (!pvKey) return nullptr;
  for (const OidRow& row : kRows) {
    if (!GroupMatches(row, dwGroupId)) continue;
    switch (dwKeyType) {
      case CRYPT_OID_INFO_OID_KEY:
        if (std::strcmp(row.info.pszOID, static_cast<const char*>(pvKey)) == 0) return &row.info;
        break;
      case CRYPT_OID_INFO_NAME_KEY: {
        std::u16string a(row.info.pwszName), b(static_cast<LPCWSTR>(pvKey));
        // Names match without regard to ASCII case, so "SHA256" finds "sha256". Sizes are compared
        // first because std::equal reads as many units from b as a has. Units of 128 and above
        // must be identical, as tolower is defined only for unsigned char values and EOF.
        if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
              return (x < 128 ? std::tolower(x) : x) == (y < 128 ? std::tolower(y) : y);
            })) {
          return &row.info;
        }
        break;
      }
      case CRYPT_OID_INFO_ALGID_KEY:
        // The zero test stops a key of 0 from matching rows without an algorithm number, such as
        // sm3. Signature rows are passed over because they repeat the number of their hash:
        // CALG_SHA1 must find sha1, not sha1RSA. Asking for the signature group with this key type
        // therefore finds nothing.
        if (row.info.Algid != 0 && row.info.Algid == *static_cast<const ALG_ID*>(pvKey) &&
            row.info.dwGroupId != CRYPT_SIGN_ALG_OID_GROUP_ID) {
          return &row.info;
        }
        break;
      case CRYPT_OID_INFO_SIGN_KEY: {
        // The key is a pair, hash first and public-key algorithm second: CALG_SHA_256 with
        // CALG_ECDSA finds sha256ECDSA, while the same hash with CALG_RSA_SIGN finds sha256RSA.
        const ALG_ID* pair = static_cast<const ALG_ID*>(pvKey);
        // A hash of 0 is refused because RSASSA-PSS and sm3SM2 hold zeros in both columns and
        // would otherwise answer to the pair 0, 0.
        if (row.info.dwGroupId == CRYPT_SIGN_ALG_OID_GROUP_ID && row.info.Algid == pair[0] &&
            row.signPubAlg == pair[1] && pair[0] != 0) {
          return &row.info;
        }
        break;
      }
      default:
        // No later row could match an unknown key type, so the scan ends at once.
        return nullptr;
    }
  }
  return nullptr;
}
