/*
 * Wraps OpenSSL in functions that take and return byte strings, passing messages through memory
 * BIOs. Signing and enveloping end in DerOf; verifying and opening start with ParseCms, so both
 * raw and Base64 output can be fed back in. CMS, cipher and decoding failures come back as an
 * empty optional, without the OpenSSL error. Nothing is kept between calls, and certificates, keys
 * and stores passed as raw pointers stay owned by the caller.
 */
#include "FakeCrypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <vector>

namespace faketoolkit {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;

// The BIO reads the string's own memory without a copy, so bytes must stay alive and unchanged
// while it is read.
BioPtr MemoryOf(const std::string& bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

std::string BytesOf(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::optional<std::string> DerOf(CMS_ContentInfo* cms) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!i2d_CMS_bio(out.get(), cms)) return std::nullopt;
  return BytesOf(out.get());
}

// DER as given, or Base64 text of DER.
CmsPtr ParseCms(const std::string& bytes) {
  BioPtr in = MemoryOf(bytes);
  CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
  if (cms) return cms;
  // Tried only when the bytes do not parse as DER. Blank text decodes to an empty string, which is
  // refused below.
  std::optional<std::string> der = Base64Decode(bytes);
  if (!der || der->empty()) return nullptr;
  in = MemoryOf(*der);
  return CmsPtr(d2i_CMS_bio(in.get(), nullptr));
}

struct NamedCipher {
  const char* name;
  const EVP_CIPHER* (*cipher)();
};
const NamedCipher kCiphers[] = {{"DES3", EVP_des_ede3_cbc}, {"AES", EVP_aes_128_cbc}, {"SM4", EVP_sm4_cbc}};

struct NamedDigest {
  const char* name;
  const EVP_MD* (*digest)();
};
const NamedDigest kDigests[] = {{"SHA1", EVP_sha1}, {"SHA256", EVP_sha256}, {"SM3", EVP_sm3}};

const EVP_CIPHER* CipherOf(const std::string& name) {
  for (const NamedCipher& cipher : kCiphers)
    if (name == cipher.name) return cipher.cipher();
  return nullptr;
}

const EVP_MD* DigestOf(const std::string& name) {
  for (const NamedDigest& digest : kDigests)
    if (name == digest.name) return digest.digest();
  return nullptr;
}

std::string NameText(const X509_NAME* name) {
  BioPtr out(BIO_new(BIO_s_mem()));
  // Gives RFC 2253 order, so a name encoded as C, O, CN prints as CN, O, C. Clearing ESC_MSB keeps
  // non-ASCII characters as UTF-8 instead of backslash hex escapes.
  X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  return BytesOf(out.get());
}

std::string TimeText(const ASN1_TIME* time) {
  struct tm parts = {};
  if (!ASN1_TIME_to_tm(time, &parts)) return std::string();
  // Fourteen digits and the terminating null take 15 of the 16 bytes.
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
  return text;
}

std::string SerialText(X509* cert) {
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  if (!number) return std::string();
  // BN_bn2hex writes upper-case digits, two for each byte, so serial number 10 gives 0A.
  char* hex = BN_bn2hex(number);
  std::string text = hex ? hex : "";
  OPENSSL_free(hex);
  BN_free(number);
  return text;
}

std::string CommonName(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (at < 0) return std::string();
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
  std::string text = length > 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)) : "";
  OPENSSL_free(utf8);
  return text;
}

}  // namespace

std::string Base64Encode(const std::string& bytes) {
  // Each started group of three bytes becomes four characters, plus the null that EVP_EncodeBlock
  // writes: 5 bytes need 4 * 2 + 1 = 9.
  std::vector<unsigned char> text(4 * ((bytes.size() + 2) / 3) + 1);
  int length = EVP_EncodeBlock(text.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<char*>(text.data()), static_cast<size_t>(length));
}

std::optional<std::string> Base64Decode(const std::string& text) {
  std::string clean;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    // A '-' has to be refused here, because EVP_DecodeUpdate takes it as the end of the data and
    // would accept what came before.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return std::nullopt;
    clean.push_back(c);
  }
  EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
  std::vector<unsigned char> bytes(clean.size() + 4);
  int length = 0;
  int tail = 0;
  EVP_DecodeInit(context);
  // EVP_DecodeUpdate returns 0 at the end of padded data and a negative value on error, so 0
  // passes. EVP_DecodeFinal fails on an incomplete group of four, such as QUJ.
  bool ok = EVP_DecodeUpdate(context, bytes.data(), &length, reinterpret_cast<const unsigned char*>(clean.data()),
                             static_cast<int>(clean.size())) >= 0 &&
            EVP_DecodeFinal(context, bytes.data() + length, &tail) == 1;
  EVP_ENCODE_CTX_free(context);
  if (!ok) return std::nullopt;
  return std::string(reinterpret_cast<char*>(bytes.data()), static_cast<size_t>(length + tail));
}

std::optional<std::string> SignAttached(X509* cert, EVP_PKEY* key, const std::string& content) {
  BioPtr in = MemoryOf(content);
  // Without CMS_DETACHED the content is embedded in the signature. CMS_BINARY stops line endings
  // from being rewritten as CRLF, which would change binary content.
  CmsPtr cms(CMS_sign(cert, key, nullptr, in.get(), CMS_BINARY));
  if (!cms) return std::nullopt;
  return DerOf(cms.get());
}

std::optional<Verified> VerifyAttached(const std::string& signature, X509_STORE* trust) {
  CmsPtr cms = ParseCms(signature);
  if (!cms) return std::nullopt;
  BioPtr out(BIO_new(BIO_s_mem()));
  // No certificates are passed in, so the signer's must be inside the structure.
  if (CMS_verify(cms.get(), nullptr, trust, nullptr, out.get(), CMS_BINARY) != 1) return std::nullopt;
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  if (!signers || sk_X509_num(signers) < 1) {
    sk_X509_free(signers);
    return std::nullopt;
  }
  X509* signer = sk_X509_value(signers, 0);
  // The stack has to be freed here but its certificates belong to cms, so the signer needs a
  // reference of its own to outlive it.
  X509_up_ref(signer);
  sk_X509_free(signers);
  return Verified{BytesOf(out.get()), CertPtr(signer, X509Free())};
}

std::optional<std::string> EnvelopeFor(X509* cert, const std::string& content) {
  STACK_OF(X509)* recipients = sk_X509_new_null();
  // Pushing takes no reference and sk_X509_free frees only the list, so cert stays with the
  // caller.
  sk_X509_push(recipients, cert);
  BioPtr in = MemoryOf(content);
  CmsPtr cms(CMS_encrypt(recipients, in.get(), EVP_aes_128_cbc(), CMS_BINARY));
  sk_X509_free(recipients);
  if (!cms) return std::nullopt;
  return DerOf(cms.get());
}

std::optional<std::string> OpenEnvelope(const std::string& envelope, X509* cert, EVP_PKEY* key) {
  CmsPtr cms = ParseCms(envelope);
  if (!cms) return std::nullopt;
  BioPtr out(BIO_new(BIO_s_mem()));
  if (CMS_decrypt(cms.get(), key, cert, nullptr, out.get(), CMS_BINARY) != 1) return std::nullopt;
  return BytesOf(out.get());
}

bool KnownAlgorithms(const std::string& hashAlg, const std::string& symmAlg) {
  return DigestOf(hashAlg) && CipherOf(symmAlg);
}

std::optional<std::string> PasswordCipher(const std::string& hashAlg, const std::string& symmAlg,
                                          const std::string& password, const std::string& input, bool encrypt) {
  const EVP_CIPHER* cipher = CipherOf(symmAlg);
  const EVP_MD* digest = DigestOf(hashAlg);
  if (!cipher || !digest) return std::nullopt;
  unsigned char key[EVP_MAX_KEY_LENGTH];
  unsigned char iv[EVP_MAX_IV_LENGTH];
  // With no salt and one round, a password and algorithm pair gives the same key and IV each time,
  // so decryption needs nothing stored in the file.
  if (!EVP_BytesToKey(cipher, digest, nullptr, reinterpret_cast<const unsigned char*>(password.data()),
                      static_cast<int>(password.size()), 1, key, iv))
    return std::nullopt;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // Padding can add up to one block: with AES, 16 bytes of input give 32 of output.
  std::vector<unsigned char> out(input.size() + EVP_MAX_BLOCK_LENGTH);
  int length = 0;
  int tail = 0;
  bool ok = EVP_CipherInit_ex(context, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(context, out.data(), &length, reinterpret_cast<const unsigned char*>(input.data()),
                             static_cast<int>(input.size())) == 1 &&
            EVP_CipherFinal_ex(context, out.data() + length, &tail) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok) return std::nullopt;
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(length + tail));
}

std::optional<std::string> CertItem(X509* cert, int item) {
  switch (item) {
    case -1: {
      unsigned char* der = nullptr;
      // With der null, i2d_X509 allocates the buffer, which has to be released with OPENSSL_free.
      int length = i2d_X509(cert, &der);
      if (length <= 0) return std::nullopt;
      std::string text = Base64Encode(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)));
      OPENSSL_free(der);
      return text;
    }
    case 0: return NameText(X509_get_subject_name(cert));
    case 1: return NameText(X509_get_issuer_name(cert));
    case 2: return SerialText(cert);
    case 5: return TimeText(X509_get0_notBefore(cert));
    case 6: return TimeText(X509_get0_notAfter(cert));
    case 9: return CommonName(cert);
    default: return std::nullopt;
  }
}

std::string KeyAlgorithm(X509* cert) {
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (!key) return std::string();
  if (EVP_PKEY_is_a(key, "RSA")) return "RSA";
  if (EVP_PKEY_is_a(key, "SM2")) return "SM2";
  char group[64] = {};
  size_t length = 0;
  // An SM2 key may be loaded as an EC key whose group is SM2. For a key without a group the call
  // fails and the result is empty.
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 && std::strcmp(group, "SM2") == 0) return "SM2";
  return std::string();
}

}  // namespace faketoolkit
