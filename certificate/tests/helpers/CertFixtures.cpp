/*
 * Builds the inputs the certificate tests load and the directory they work in. MakeCert and
 * MakeCrl turn plain parameters into signed OpenSSL objects owned by smart pointers; the Der, Pem
 * and MakePfx families serialize such objects, with the DER forms going through the one Encode
 * template. Several construction failures throw std::runtime_error, which ends the running test.
 * File paths and shell commands hang off TestRoot, which makes its directory on first use; a
 * global gtest environment triggers that before the tests and deletes the directory after them.
 */
#include "certificate/tests/helpers/CertFixtures.h"

#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace cert_test {

Key RsaKey(int bits) { return Key(EVP_RSA_gen(static_cast<unsigned int>(bits))); }
Key Sm2Key() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }
Key EcKey(const char* curve) { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve)); }

namespace {

// Splits the text at commas and each part at its first '=', so a value may contain '=' but not a
// comma. "C=CN,O=x" adds C with value CN, then O with value x. Empty text gives an empty name, and
// the caller owns the result.
X509_NAME* ParseName(const std::string& text) {
  X509_NAME* name = X509_NAME_new();
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t eq = part.find('=');
    if (eq == std::string::npos) throw std::runtime_error("bad name part " + part);
    // The first -1 takes the length from the terminator; the second, with the 0, appends the entry
    // as its own relative name, which keeps the written order.
    X509_NAME_add_entry_by_txt(name, part.substr(0, eq).c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(part.c_str() + eq + 1), -1, -1, 0);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return name;
}

void AddExt(X509* cert, const X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // Without an issuer the certificate stands in as its own, which matches a self-signed one.
  X509V3_set_ctx(&ctx, const_cast<X509*>(issuer ? issuer : cert), cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("extension " + value);
  // The certificate stores a copy, so the extension is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Writes the usage as a critical extension. The low byte of the number is the first byte of the
// bit string: 0xA0 sets bits 0 and 2, and 0x8000 sets bit 8.
void AddKeyUsage(X509* cert, int usage) {
  ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
  for (int bit = 0; bit < 9; ++bit) {
    // Bit 0 of the string is 0x80 of the first byte; bit 8 is 0x80 of the second.
    int mask = bit < 8 ? (0x80 >> bit) : 0x8000;
    if (usage & mask) ASN1_BIT_STRING_set_bit(bits, bit, 1);
  }
  X509_add1_ext_i2d(cert, NID_key_usage, bits, 1, X509V3_ADD_DEFAULT);
  ASN1_BIT_STRING_free(bits);
}

void AddDistPoints(X509* cert, const std::vector<std::vector<AltName>>& points) {
  CRL_DIST_POINTS* list = sk_DIST_POINT_new_null();
  for (const auto& names : points) {
    DIST_POINT* point = DIST_POINT_new();
    point->distpoint = DIST_POINT_NAME_new();
    // Type 0 selects the full-name member of the union, so it has to agree with the fullname stack
    // filled below.
    point->distpoint->type = 0;
    point->distpoint->name.fullname = sk_GENERAL_NAME_new_null();
    for (const AltName& entry : names) {
      GENERAL_NAME* gn = GENERAL_NAME_new();
      if (entry.first == "URI") {
        ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
        ASN1_STRING_set(ia5, entry.second.c_str(), static_cast<int>(entry.second.size()));
        // The set0 call hands the string over to the general name, and each push hands its element
        // to the list above it. Freeing the outermost list at the end therefore releases the whole
        // tree.
        GENERAL_NAME_set0_value(gn, GEN_URI, ia5);
      } else {
        GENERAL_NAME_set0_value(gn, GEN_DIRNAME, ParseName(entry.second));
      }
      sk_GENERAL_NAME_push(point->distpoint->name.fullname, gn);
    }
    sk_DIST_POINT_push(list, point);
  }
  X509_add1_ext_i2d(cert, NID_crl_distribution_points, list, 0, X509V3_ADD_DEFAULT);
  CRL_DIST_POINTS_free(list);
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

template <typename T, typename F>
Bytes Encode(const T* object, F encode) {
  // A null output pointer makes the i2d function allocate the buffer itself, which is why it goes
  // back through OPENSSL_free.
  unsigned char* der = nullptr;
  int n = encode(const_cast<T*>(object), &der);
  if (n <= 0) throw std::runtime_error("encode");
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

}  // namespace

Bytes DefaultSerial() { return Bytes{0x01, 0xA2, 0x3F}; }

Cert MakeCert(const CertParams& wanted, EVP_PKEY* key) {
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  // The serial is read most significant byte first, so 01 A2 3F becomes 0x01A23F; leading zero
  // bytes do not survive the conversion.
  BIGNUM* bn = BN_bin2bn(wanted.serial.data(), static_cast<int>(wanted.serial.size()), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_NAME* name = ParseName(wanted.subject);
  X509_set_subject_name(cert, name);
  // OpenSSL copies the name both times, so the local one can be freed and can serve as subject and
  // issuer alike.
  X509_set_issuer_name(cert, wanted.issuer ? X509_get_subject_name(wanted.issuer) : name);
  X509_NAME_free(name);
  if (wanted.notBeforeAt) {
    ASN1_TIME_set(X509_getm_notBefore(cert), wanted.notBeforeAt);
  } else {
    X509_gmtime_adj(X509_getm_notBefore(cert), wanted.notBeforeSeconds);
  }
  if (wanted.notAfterAt) {
    ASN1_TIME_set(X509_getm_notAfter(cert), wanted.notAfterAt);
  } else {
    X509_gmtime_adj(X509_getm_notAfter(cert), wanted.notAfterSeconds);
  }
  X509_set_pubkey(cert, key);
  if (wanted.ca) AddExt(cert, wanted.issuer, NID_basic_constraints, "critical,CA:TRUE");
  if (wanted.keyUsage >= 0) AddKeyUsage(cert, wanted.keyUsage);
  if (!wanted.distPoints.empty()) AddDistPoints(cert, wanted.distPoints);
  if (!wanted.email.empty()) AddExt(cert, wanted.issuer, NID_subject_alt_name, "email:" + wanted.email);
  // The signing key is chosen independently of the issuer name. A caller can thus make a
  // certificate that names an issuer whose key did not sign it.
  EVP_PKEY* signer = wanted.issuerKey ? wanted.issuerKey : key;
  const EVP_MD* md = EVP_PKEY_is_a(signer, "SM2") ? EVP_sm3() : EVP_sha256();
  // Signing comes last because the signature covers every field and extension set above.
  if (!X509_sign(cert, signer, md)) throw std::runtime_error("X509_sign");
  return Cert(cert);
}

Bytes Der(const X509* cert) { return Encode(cert, i2d_X509); }
Bytes Der(const X509_CRL* crl) { return Encode(crl, i2d_X509_CRL); }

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

std::string Base64Body(const X509* cert, bool lineBreaks) {
  std::string pem = Pem(cert);
  std::string body;
  // Skips the BEGIN line and stops before the END line. The newline of the last data line is still
  // inside that range, so with line breaks the body ends in CR LF.
  size_t start = pem.find('\n') + 1;
  size_t end = pem.find("-----END");
  for (size_t i = start; i < end; ++i) {
    if (pem[i] == '\n') {
      if (lineBreaks) body += "\r\n";
    } else {
      body.push_back(pem[i]);
    }
  }
  return body;
}

std::string PemKey(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio);
}

Crl MakeCrl(const X509* issuer, EVP_PKEY* key, const std::vector<Bytes>& serials, time_t revokedAt) {
  X509_CRL* crl = X509_CRL_new();
  // 1 stands for CRL version 2, again counted from zero.
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
  // Issued one day ago and due for renewal in 30 days, so the list is current when the tests run.
  ASN1_TIME* now = ASN1_TIME_adj(nullptr, time(nullptr), -1, 0);
  ASN1_TIME* next = ASN1_TIME_adj(nullptr, time(nullptr), 30, 0);
  ASN1_TIME* when = ASN1_TIME_set(nullptr, revokedAt);
  X509_CRL_set1_lastUpdate(crl, now);
  X509_CRL_set1_nextUpdate(crl, next);
  for (const Bytes& serial : serials) {
    X509_REVOKED* entry = X509_REVOKED_new();
    ASN1_INTEGER* number = ASN1_INTEGER_new();
    BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(bn, number);
    BN_free(bn);
    X509_REVOKED_set_serialNumber(entry, number);
    X509_REVOKED_set_revocationDate(entry, when);
    // The CRL takes over the entry, while the serial number and date were copied into it; only the
    // number is freed here, and the date serves the next entry too.
    X509_CRL_add0_revoked(crl, entry);
    ASN1_INTEGER_free(number);
  }
  ASN1_TIME_free(now);
  ASN1_TIME_free(next);
  ASN1_TIME_free(when);
  // Sorting reorders the entries by serial number, so it must happen before the signature is made
  // over them.
  X509_CRL_sort(crl);
  X509_CRL_sign(crl, key, EVP_PKEY_is_a(key, "SM2") ? EVP_sm3() : EVP_sha256());
  return Crl(crl);
}

Bytes MakePfx(EVP_PKEY* key, X509* cert, const std::vector<X509*>& extra, const char* password) {
  STACK_OF(X509)* ca = sk_X509_new_null();
  for (X509* c : extra) sk_X509_push(ca, c);
  PKCS12* p12 = PKCS12_create(password, "test key", key, cert, ca, 0, 0, 0, 0, 0);
  // Frees only the stack; the certificates in it remain the caller's.
  sk_X509_free(ca);
  if (!p12) throw std::runtime_error("PKCS12_create");
  Bytes out = Encode(p12, i2d_PKCS12);
  PKCS12_free(p12);
  return out;
}

// Collects certificates and keys in two separate bag lists and packs each into its own safe. An
// entry with a null key adds a certificate bag only, so a PFX can hold certificates whose key is
// absent.
Bytes MakePfxOf(const std::vector<std::pair<X509*, EVP_PKEY*>>& entries, const char* password) {
  STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
  STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
  for (const auto& entry : entries) {
    if (!PKCS12_add_cert(&certBags, entry.first)) throw std::runtime_error("PKCS12_add_cert");
    if (entry.second) {
      PKCS12_SAFEBAG* bag = PKCS12_add_key(&keyBags, entry.second, 0, PKCS12_DEFAULT_ITER,
                                           NID_aes_256_cbc, password);
      if (!bag) throw std::runtime_error("PKCS12_add_key");
    }
  }
  STACK_OF(PKCS7)* safes = nullptr;
  // -1 leaves the safe itself unencrypted. The keys are still protected, since each key bag was
  // encrypted with the password when it was added.
  if (!PKCS12_add_safe(&safes, certBags, -1, 0, password)) throw std::runtime_error("PKCS12_add_safe");
  if (keyBags && !PKCS12_add_safe(&safes, keyBags, -1, 0, password)) throw std::runtime_error("PKCS12_add_safe");
  PKCS12* p12 = PKCS12_add_safes(safes, 0);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
  sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
  // The MAC covers the packed safes, so it can only be set once they are all in place.
  if (!p12 || !PKCS12_set_mac(p12, password, -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha256())) {
    throw std::runtime_error("PKCS12_set_mac");
  }
  Bytes out = Encode(p12, i2d_PKCS12);
  PKCS12_free(p12);
  return out;
}

// No signer is added, so the message merely carries certificates. Each one gains a reference, and
// the caller keeps its own.
Bytes MakeBundle(const std::vector<X509*>& certs) {
  PKCS7* p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_signed);
  PKCS7_content_new(p7, NID_pkcs7_data);
  for (X509* cert : certs) PKCS7_add_certificate(p7, cert);
  Bytes out = Encode(p7, i2d_PKCS7);
  PKCS7_free(p7);
  return out;
}

const std::string& TestRoot() {
  // The static initializer runs once, so every caller shares one directory. mkdtemp replaces the X
  // characters in place, which is why the pattern is a writable array.
  static const std::string root = [] {
    char pattern[] = "/tmp/certificate_tests_XXXXXX";
    std::string made = mkdtemp(pattern);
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

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int RunCommand(const std::string& command, std::string* output) {
  std::string full = "cd '" + TestRoot() + "' && " + command;
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  // Reads to the end of the output even when the caller wants none, so the command cannot stall on
  // a full pipe before pclose waits for it.
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    if (output) output->append(buffer, n);
  }
  int status = pclose(pipe);
  // A command ended by a signal has no exit status and gives -1, as does a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::u16string Wide(const std::string& utf8) { return platform::MultiByteToWide(CP_UTF8, utf8); }

std::string Narrow(const char16_t* text) {
  return text ? platform::WideToMultiByte(CP_UTF8, std::u16string_view(text)) : std::string("<null>");
}

namespace {
// The configuration root exists before any test runs and is removed afterwards.
class RootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { TestRoot(); }
  // RunCommand starts in the test root, so the command leaves that directory before deleting it.
  void TearDown() override { RunCommand("cd / && rm -rf '" + TestRoot() + "'"); }
};
// Registration runs during static initialization, before main starts the tests; gtest owns and
// deletes the environment object.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new RootEnvironment);
}  // namespace

}  // namespace cert_test
