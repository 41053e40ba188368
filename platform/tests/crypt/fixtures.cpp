/*
 * Builds the test inputs with OpenSSL and offers the small file, shell and text helpers that the
 * tests share. Certificates and CRLs come back as raw OpenSSL pointers that the caller frees,
 * while the DER, PEM and PFX helpers return copies in ordinary containers. Temporary files live
 * under one root folder, made on the first call of TestRoot and exported through the environment.
 * A global test environment asks for that folder before the tests and deletes it after them.
 */
#include "fixtures.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

namespace crypt_test {

EVP_PKEY* NewRsaKey(int bits) { return EVP_RSA_gen(static_cast<unsigned int>(bits)); }

EVP_PKEY* NewSm2Key() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"); }

EVP_PKEY* NewEcKey(const char* curve) { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve); }

namespace {

// Appends one extension, written in OpenSSL's configuration syntax, and throws if the value cannot
// be parsed. With no issuer the certificate serves as its own. X509_add_ext stores a copy, so the
// parsed extension is freed here.
void AddExt(X509* cert, const X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, const_cast<X509*>(issuer ? issuer : cert), cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

// Fills in the names, dates, key and extensions first and signs last, because the signature covers
// them all. The caller owns the result.
X509* MakeCert(const CertParams& wanted, EVP_PKEY* key) {
  X509* cert = X509_new();
  // Versions count from zero, so 2 is version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  // The serial is read as big-endian bytes: the default 01 A2 3F becomes 0x01A23F, or 107071.
  BIGNUM* bn = BN_bin2bn(wanted.serial.data(), static_cast<int>(wanted.serial.size()), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_NAME* name = X509_NAME_new();
  for (const auto& part : wanted.subject.parts) {
    // A leading "+" joins the attribute to the relative name before it.
    bool join = !part.first.empty() && part.first[0] == '+';
    std::string type = join ? part.first.substr(1) : part.first;
    // A set value of -1 puts the attribute into the preceding relative name, and 0 starts a new
    // one. So {"CN","a"}, {"+O","b"} gives one relative name with two attributes.
    X509_NAME_add_entry_by_txt(name, type.c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(part.second.c_str()), -1, -1, join ? -1 : 0);
  }
  X509_set_subject_name(cert, name);
  // Both setters copy the name, so it can serve as subject and issuer of a self-signed certificate
  // and then be freed.
  X509_set_issuer_name(cert, wanted.issuer ? X509_get_subject_name(wanted.issuer) : name);
  X509_NAME_free(name);
  // Days become seconds: the default of -1 gives -86400, a start one day ago, so the certificate
  // is already valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), wanted.notBeforeDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert), wanted.notAfterDays * 86400L);
  X509_set_pubkey(cert, key);
  if (wanted.ca) AddExt(cert, wanted.issuer, NID_basic_constraints, "critical,CA:TRUE");
  if (wanted.keyUsage >= 0) {
    // Indexed by bit position within the first key-usage byte, whose top bit is the first ASN.1
    // flag. For example 0x06 has bits 2 and 1 set and gives "keyCertSign,cRLSign". The ninth flag,
    // decipherOnly, lies in a second byte and cannot be requested.
    static const char* const names[] = {"encipherOnly", "cRLSign",         "keyCertSign",     "keyAgreement",
                                        "dataEncipherment", "keyEncipherment", "nonRepudiation", "digitalSignature"};
    std::string usage;
    for (int bit = 7; bit >= 0; --bit) {
      if (wanted.keyUsage & (1 << bit)) usage += (usage.empty() ? "" : ",") + std::string(names[bit]);
    }
    AddExt(cert, wanted.issuer, NID_key_usage, "critical," + usage);
  }
  if (!wanted.crlUrls.empty()) {
    // One distribution point per URL.
    CRL_DIST_POINTS* points = sk_DIST_POINT_new_null();
    for (const std::string& url : wanted.crlUrls) {
      DIST_POINT* point = DIST_POINT_new();
      point->distpoint = DIST_POINT_NAME_new();
      // Type 0 selects the full name, a list of general names, and not a name relative to the
      // issuer.
      point->distpoint->type = 0;
      point->distpoint->name.fullname = sk_GENERAL_NAME_new_null();
      GENERAL_NAME* gn = GENERAL_NAME_new();
      ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
      ASN1_STRING_set(ia5, url.c_str(), static_cast<int>(url.size()));
      // From here ownership moves upwards: the string to the name, the name to the point, the
      // point to the list. Freeing the list after it has been encoded into the certificate
      // therefore releases everything.
      GENERAL_NAME_set0_value(gn, GEN_URI, ia5);
      sk_GENERAL_NAME_push(point->distpoint->name.fullname, gn);
      sk_DIST_POINT_push(points, point);
    }
    X509_add1_ext_i2d(cert, NID_crl_distribution_points, points, 0, X509V3_ADD_DEFAULT);
    CRL_DIST_POINTS_free(points);
  }
  if (!wanted.email.empty()) AddExt(cert, wanted.issuer, NID_subject_alt_name, "email:" + wanted.email);
  const EVP_MD* md = wanted.md;
  // The issuer field supplies only a name, and the signing key comes from issuerKey. A certificate
  // that is to verify under another one needs both set.
  EVP_PKEY* signer = wanted.issuerKey ? wanted.issuerKey : key;
  if (!md) md = EVP_PKEY_is_a(signer, "SM2") ? EVP_sm3() : EVP_sha256();
  if (!X509_sign(cert, signer, md)) throw std::runtime_error("X509_sign");
  return cert;
}

// Given a null pointer, i2d allocates the buffer itself, so it is copied and then released with
// OPENSSL_free.
Bytes Der(const X509* cert) {
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

Bytes Der(const X509_CRL* crl) {
  unsigned char* der = nullptr;
  int n = i2d_X509_CRL(crl, &der);
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

namespace {
// Takes over the BIO. The data pointer leads into the BIO's own memory, so the text is copied
// before the BIO is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}
}  // namespace

std::string Pem(const X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  return BioText(bio);
}

std::string Pem(const X509_CRL* crl) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509_CRL(bio, crl);
  return BioText(bio);
}

// The null cipher writes the key unencrypted, so the openssl command can read it without asking
// for a passphrase.
std::string PemKey(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio);
}

// Signs a CRL in the issuer's name that lists the given serials, or none for an empty list. The
// digest is fixed to SHA-256. The caller frees the result.
X509_CRL* MakeCrl(const X509* issuer, EVP_PKEY* key, const std::vector<Bytes>& revokedSerials) {
  X509_CRL* crl = X509_CRL_new();
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
  // Despite its name this is one day back, so the CRL is already in force; the next update lies 30
  // days ahead.
  ASN1_TIME* now = ASN1_TIME_adj(nullptr, time(nullptr), -1, 0);
  ASN1_TIME* next = ASN1_TIME_adj(nullptr, time(nullptr), 30, 0);
  X509_CRL_set1_lastUpdate(crl, now);
  X509_CRL_set1_nextUpdate(crl, next);
  for (const Bytes& serial : revokedSerials) {
    X509_REVOKED* entry = X509_REVOKED_new();
    ASN1_INTEGER* number = ASN1_INTEGER_new();
    BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(bn, number);
    BN_free(bn);
    X509_REVOKED_set_serialNumber(entry, number);
    X509_REVOKED_set_revocationDate(entry, now);
    // The CRL takes over the entry, whereas the serial and date were copied into it and stay ours
    // to free.
    X509_CRL_add0_revoked(crl, entry);
    ASN1_INTEGER_free(number);
  }
  ASN1_TIME_free(now);
  ASN1_TIME_free(next);
  // Sorting by serial changes the content to be signed, so it has to come before the signature.
  X509_CRL_sort(crl);
  X509_CRL_sign(crl, key, EVP_sha256());
  return crl;
}

Bytes MakePfx(EVP_PKEY* key, X509* cert, const std::vector<X509*>& extra, const char* password) {
  STACK_OF(X509)* ca = sk_X509_new_null();
  for (X509* c : extra) sk_X509_push(ca, c);
  PKCS12* p12 = PKCS12_create(password, "fixture key", key, cert, ca, 0, 0, 0, 0, 0);
  // Frees only the list; the certificates in it remain the caller's. The zeros passed above select
  // OpenSSL's default algorithms and iteration counts.
  sk_X509_free(ca);
  if (!p12) throw std::runtime_error("PKCS12_create");
  unsigned char* der = nullptr;
  int n = i2d_PKCS12(p12, &der);
  Bytes out(der, der + n);
  OPENSSL_free(der);
  PKCS12_free(p12);
  return out;
}

Bytes MakeLegacyPfx(EVP_PKEY* key, X509* cert, const std::string& password) {
  static int counter = 0;
  // The counter gives each call its own set of files, so an earlier PFX is not overwritten.
  std::string base = TempPath("legacy" + std::to_string(++counter));
  WriteFile(base + ".crt", Pem(cert));
  WriteFile(base + ".key", PemKey(key));
  std::string command = "openssl pkcs12 -export -legacy -in " + base + ".crt -inkey " + base + ".key -out " + base +
                        ".pfx -passout pass:" + password + " 2>/dev/null";
  if (Run(command) != 0) throw std::runtime_error("openssl pkcs12 -legacy");
  return ReadFile(base + ".pfx");
}

const std::string& TestRoot() {
  static const std::string root = [] {
    // A second process of the tests works in the first one's folder.
    const char* inherited = std::getenv("TOKENSUITE_ROOT");
    if (std::getenv("CRYPT_TEST_CHILD") && inherited) return std::string(inherited);
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/crypt_tests_XXXXXX";
    std::string made = mkdtemp(pattern);
    // Processes started later through Run inherit this variable.
    setenv("TOKENSUITE_ROOT", made.c_str(), 1);
    return made;
  }();
  return root;
}

std::string TempPath(const std::string& name) { return TestRoot() + "/" + name; }

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  return static_cast<bool>(out);
}

bool WriteFile(const std::string& path, const Bytes& data) {
  return WriteFile(path, std::string(data.begin(), data.end()));
}

// A file that cannot be opened reads as an empty vector, so callers check for emptiness.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives -1 when the shell did not end normally, for example when a signal killed it.
int Run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Converts each UTF-16 unit by itself into one to three UTF-8 bytes. U+00E9 becomes C3 A9 and
// U+20AC becomes E2 82 AC.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The inverse of Narrow: the lead byte decides how many bytes to take, so C3 A9 gives U+00E9
// again. Continuation bytes are not checked, so the input must be complete UTF-8 sequences of at
// most three bytes.
std::u16string Wide(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c);
      i += 1;
    } else if ((c & 0xE0) == 0xC0) {
      out.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (text[i + 1] & 0x3F)));
      i += 2;
    } else {
      out.push_back(static_cast<char16_t>(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F)));
      i += 3;
    }
  }
  return out;
}

namespace {
// Points the configuration root at a temporary folder before any test runs, and removes it after.
class RootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { TestRoot(); }
  void TearDown() override {
    // A child process works in its parent's folder and must leave the removal to the parent.
    if (!std::getenv("CRYPT_TEST_CHILD")) Run("rm -rf '" + TestRoot() + "'");
  }
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest owns the object and deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new RootEnvironment);
}  // namespace

}  // namespace crypt_test
