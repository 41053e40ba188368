/*
 * Builds an OpenSSL trust store from certificate files and checks single certificates against it.
 * Load fills store_ with the files that LoadRootCertFile decodes and installs verify_cb, which
 * decides what chain errors are let through. VerifyCert turns the encoded bytes of a CCertificate
 * into an X509 and passes it to Verify, which runs the chain check in context_. Load has to come
 * first, as Verify refuses to work without both pointers, and it must not overlap a verification
 * because it frees them.
 */
#include "deridodazuv/rootcert/RootCertStore.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>

#include "certificate/object/Certificate.h"
#include "deridodazuv/base/AnsiPath.h"
#include "deridodazuv/logger/Log.h"

namespace deridodazuv {
namespace {

const char kRecordCode[] = "1101";
const char kRootFolder[] = "./rootcert/";
constexpr size_t kMaxRootFileBytes = 4096;

// Any ".." is refused, even inside a plain file name such as "root..cer".
bool NameStaysInFolder(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find("..") == std::string::npos;
}

std::string SerialDecimal(X509* certificate) {
  // The text is allocated by OpenSSL and may be null on failure; OPENSSL_free accepts null.
  char* text = i2s_ASN1_INTEGER(nullptr, X509_get_serialNumber(certificate));
  std::string serial = text ? text : "";
  OPENSSL_free(text);
  return serial;
}

void PrintLine(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

RootCertStore& RootCertStore::Instance() {
  // The object is never deleted, so static destructors that run at exit can still use it.
  static RootCertStore* const store = new RootCertStore;
  return *store;
}

RootCertStore::~RootCertStore() { Release(); }

// Setting both pointers to null makes a second call harmless and makes Verify refuse until the
// next Load.
void RootCertStore::Release() {
  X509_STORE_CTX_free(context_);
  X509_STORE_free(store_);
  context_ = nullptr;
  store_ = nullptr;
}

// True means that the list had rows, not that each root went in: a file that cannot be read,
// decoded or added is logged and the rest are still tried.
bool RootCertStore::Load(const std::vector<RootCertInfo>& rows) {
  if (rows.empty()) {
    Log::Instance().OutOperateLog("11005", "Init verify empty list");
    return false;
  }
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  Release();  // the earlier store and its roots are not reused
  store_ = X509_STORE_new();
  context_ = X509_STORE_CTX_new();
  if (!store_ || !context_) {
    Release();
    return true;
  }
  // X509_STORE_CTX_init takes the callback over from the store, so setting it once here covers
  // each later verification.
  X509_STORE_set_verify_cb(store_, verify_cb);
  for (const RootCertInfo& row : rows) {
    if (row.status != "1") continue;
    if (X509* root = LoadRootCertFile(row.root_cert_name)) {
      int added = X509_STORE_add_cert(store_, root);
      if (added != 1)
        Log::Instance().OutErrLogCode(kRecordCode, "X509_STORE_add_cert error, return value:%d, cert name:%s", added,
                                      row.root_cert_name.c_str());
      X509_free(root);  // the store holds its own reference
    }
    PrintLine("load root cert : " + row.root_cert_name);
  }
  return true;
}

bool RootCertStore::Verify(X509* certificate) {
  if (!certificate) return false;
  if (!store_ || !context_) {
    Log::Instance().OutErrLogCode(kRecordCode, "verify without root store, user cert info : %s",
                                  GetSerialText(certificate).c_str());
    return false;
  }
  // The context is tied anew to the current store for each certificate. The null last argument
  // means that no intermediate certificates are supplied, so the issuers must be in the store
  // themselves.
  if (X509_STORE_CTX_init(context_, store_, certificate, nullptr) != 1) {
    Log::Instance().OutErrLogCode(kRecordCode, "X509_STORE_CTX_init error, user cert info : %s",
                                  GetSerialText(certificate).c_str());
    return false;
  }
  // X509_verify_cert can return 0 or a negative value on failure, so only 1 counts as verified.
  bool verified = X509_verify_cert(context_) == 1;
  // Drops what this verification left in the context but keeps the context itself for the next
  // init.
  X509_STORE_CTX_cleanup(context_);
  return verified;
}

bool RootCertStore::VerifyCert(CCertificate& certificate) {
  PCCERT_CONTEXT context = certificate.GetContext();
  X509* decoded = nullptr;
  if (context && context->pbCertEncoded) {
    // d2i_X509 moves the pointer it is given, so it gets a copy and the context's own pointer
    // stays put.
    const unsigned char* bytes = context->pbCertEncoded;
    decoded = d2i_X509(nullptr, &bytes, static_cast<long>(context->cbCertEncoded));
  }
  if (!decoded) {
    LPCWSTR serial = certificate.GetSerialNumberHex(0);
    Log::Instance().OutErrLogCode(kRecordCode, "X509_STORE_CTX_init error, user cert info : %s",
                                  AnsiOrEmpty(serial).c_str());
    return false;
  }
  PrintLine("VerifyCert Issuer : " + GetIssuerCommonName(decoded));
  bool verified = Verify(decoded);
  X509_free(decoded);
  return verified;
}

// The caller owns the returned certificate and frees it with X509_free.
X509* LoadRootCertFile(const std::string& name) {
  std::string path = kRootFolder + name;
  // A refused name never reaches fopen and ends in the same log line as a file that does not open.
  std::FILE* file = NameStaysInFolder(name) ? std::fopen(HostPathOfAnsi(path).c_str(), "rb") : nullptr;
  if (!file) {
    Log::Instance().OutErrLogCode(kRecordCode, "open cert error, full path: %s", path.c_str());
    return nullptr;
  }
  unsigned char bytes[kMaxRootFileBytes];
  // Of a 5000-byte file 4096 bytes are read; a certificate whose DER length runs past that cut
  // does not decode and gives null.
  size_t length = std::fread(bytes, 1, sizeof(bytes), file);
  std::fclose(file);
  const unsigned char* cursor = bytes;
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(length));
  if (!certificate) {
    // Empties OpenSSL's error queue of the failed decode, so later calls on this thread do not
    // find it there.
    ERR_clear_error();
    Log::Instance().OutErrLogCode(kRecordCode, "d2i_X509 error, full path: %s", path.c_str());
  }
  return certificate;
}

// OpenSSL calls this during the chain check, with ok 0 for a problem. Returning 1 carries on as if
// the problem were absent; returning 0 ends the check as failed. An expired certificate at depth 0
// passes, while an expired issuer at depth 1 is logged and fails.
int verify_cb(int ok, X509_STORE_CTX* context) {
  if (ok) return 1;
  int error = X509_STORE_CTX_get_error(context);
  int depth = X509_STORE_CTX_get_error_depth(context);
  // Only the token's own certificate may have expired.
  if (error == X509_V_ERR_CERT_HAS_EXPIRED && depth == 0) return 1;
  // Some errors have no certificate attached, and the log line then shows an empty serial and
  // issuer.
  X509* current = X509_STORE_CTX_get_current_cert(context);
  std::string serial = current ? SerialDecimal(current) : std::string();
  std::string issuer = current ? GetIssuerCommonName(current) : std::string();
  Log::Instance().OutErrLogCode(kRecordCode, "verify_cb Error depth %d, certError %d, serial : %s, issuer : %s, reason : %s",
                                depth, error, serial.c_str(), issuer.c_str(), X509_verify_cert_error_string(error));
  return 0;
}

std::string GetSerialText(X509* certificate) { return "serial number :" + SerialDecimal(certificate); }

std::string GetIssuerCommonName(X509* certificate) {
  X509_NAME* issuer = X509_get_issuer_name(certificate);
  // Starting from -1 searches from the beginning, so the first common name is taken when there are
  // several.
  int index = X509_NAME_get_index_by_NID(issuer, NID_commonName, -1);
  if (index < 0) return std::string();
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(issuer, index));
  const char* bytes = reinterpret_cast<const char*>(ASN1_STRING_get0_data(data));
  int length = ASN1_STRING_length(data);
  // The bytes are used in the encoding they have in the certificate and end at the first zero or
  // at the stated length. The pointers above belong to the certificate, so nothing is freed.
  return std::string(bytes, strnlen(bytes, static_cast<size_t>(length)));
}

}  // namespace deridodazuv
