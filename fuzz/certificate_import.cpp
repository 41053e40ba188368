// Certificates handed to the certificate wrapper from outside: DER, Base64 text, PKCS #7 bundles and
// PFX files, read through CryptoAPI, then every field the wrapper answers.
// Input: the bytes given to Import (the PFX password is "1234").
#include <cstdint>
#include <memory>
#include <vector>

#include "certificate/base64/Base64Codec.h"
#include "certificate/object/Certificate.h"
#include "common/fuzz_check.h"
#include "common/temp_root.h"

namespace {

// A getter into an output area of exactly n bytes, and into one of the size it asked for.
template <typename Get>
void ReadBlob(Get get) {
  for (DWORD n : {1u, 16u}) {
    std::unique_ptr<BYTE[]> area(new BYTE[n]);
    get(area.get(), n);
  }
  DWORD needed = get(nullptr, 0);
  if (needed > 0 && needed < (1u << 20)) {
    std::unique_ptr<BYTE[]> area(new BYTE[needed]);
    get(area.get(), needed);
  }
}

void ReadFields(CCertificate& cert) {
  cert.GetEncodedHex(u':');
  ReadBlob([&](BYTE* b, DWORD n) { return cert.GetEncoded(b, n); });
  ReadBlob([&](BYTE* b, DWORD n) { return cert.GetHash(b, n, CALG_SHA1); });
  cert.GetHashHex(0, CALG_MD5);
  cert.GetVersion();
  cert.GetSerialNumberHex(u' ');
  ReadBlob([&](BYTE* b, DWORD n) { return cert.GetSerialNumber(b, n); });
  cert.GetSignatureAlgorithmName();
  cert.GetSignatureAlgorithmOid();
  ReadBlob([&](BYTE* b, DWORD n) { return cert.GetSignatureAlgorithmParams(b, n); });
  cert.GetIssuer(TRUE);
  cert.GetIssuer(FALSE);
  ReadBlob([&](BYTE* b, DWORD n) { return cert.GetIssuerBlob(b, n); });
  cert.GetIssuerName();
  cert.GetSubject(TRUE);
  cert.GetSubject(FALSE);
  ReadBlob([&](BYTE* b, DWORD n) { return cert.GetSubjectBlob(b, n); });
  cert.GetSubjectName();
  cert.GetSubjectEmail();
  SYSTEMTIME t;
  cert.GetNotBeforeText();
  cert.GetNotBefore(&t);
  cert.GetNotAfterText();
  cert.GetNotAfter(&t);
  cert.GetPublicKeyHex(0);
  ReadBlob([&](BYTE* b, DWORD n) { return cert.GetPublicKey(b, n); });
  cert.GetPublicKeyLength();
  cert.GetPublicKeyAlgorithm();
  cert.GetPublicKeyAlgorithmOid();
  ReadBlob([&](BYTE* b, DWORD n) { return cert.GetPublicKeyParams(b, n); });
  cert.GetKeyUsage();
  cert.GetKeyUsageText();
  cert.GetCrlDistPointUrl();
  cert.GetCrlDistPointName();
  cert.IsEncryptionCert();
  cert.IsSignatureCert();
  cert.VerifySelfSigned();
  cert.VerifyValidityTime();
  cert.GetBase64();
  CCertificate copy(cert);
  FUZZ_CHECK(copy.IsLoaded());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::vector<BYTE> input(data, data + size);
  CCertificate cert;
  DWORD rc = cert.Import(input.empty() ? nullptr : input.data(), static_cast<DWORD>(input.size()), u"1234");
  if (rc == 0) {
    FUZZ_CHECK(cert.IsLoaded());
    ReadFields(cert);
    // A signed message checked against the loaded certificate.
    std::unique_ptr<BYTE[]> content(new BYTE[64]);
    DWORD contentLength = 64;
    cert.VerifyMessage(input.data(), static_cast<DWORD>(input.size()), content.get(), &contentLength);
  } else {
    FUZZ_CHECK(!cert.IsLoaded());
  }

  // The wrapper's Base64 decoder on the input as UTF-16 text.
  std::u16string text(input.begin(), input.end());
  CBase64Codec codec;
  DWORD decoded = 0;
  if (codec.Decode(text.c_str(), &decoded)) FUZZ_CHECK(decoded <= text.size());
  return 0;
}
