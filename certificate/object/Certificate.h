// CCertificate: one X.509 certificate held as a CryptoAPI certificate context, with the PFX store it
// came from, a key buffer for exported private keys and the text caches its getters answer from.
// Every CryptoAPI call it makes is traced (CCallTracer).
#pragma once

#include <string>
#include <vector>

#include "certificate/object/ICertificate.h"

class CCertificate : public ICertificate {
 public:
  static constexpr DWORD kKeyBufferSize = 4096;

  CCertificate();
  explicit CCertificate(PCCERT_CONTEXT context);
  CCertificate(const BYTE* data, DWORD length, LPCWSTR password);
  // The copy holds its own reference to the same certificate and no PFX store.
  CCertificate(const CCertificate& other);
  CCertificate& operator=(const CCertificate& other);
  ~CCertificate() override;

  // Loading (a failure leaves the object as it was).
  DWORD LoadFromFile(LPCWSTR path, LPCWSTR password) override;
  DWORD Import(const BYTE* data, DWORD length, LPCWSTR password) override;
  DWORD Attach(PCCERT_CONTEXT context) override;
  void Release() override;
  BOOL IsLoaded() override;
  PCCERT_CONTEXT GetContext() override;
  LPCWSTR GetBase64() override;

  // Fields.
  LPCWSTR GetEncodedHex(WCHAR separator) override;
  DWORD GetEncoded(BYTE* buffer, DWORD length) override;
  DWORD GetHash(BYTE* buffer, DWORD length, ALG_ID algorithm) override;
  LPCWSTR GetHashHex(WCHAR separator, ALG_ID algorithm) override;
  DWORD GetVersion() override;
  LPCWSTR GetSerialNumberHex(WCHAR separator) override;
  DWORD GetSerialNumber(BYTE* buffer, DWORD length) override;
  LPCWSTR GetSignatureAlgorithmName() override;
  LPCWSTR GetSignatureAlgorithmOid() override;
  DWORD GetSignatureAlgorithmParams(BYTE* buffer, DWORD length) override;
  LPCWSTR GetIssuer(BOOL reversed) override;
  DWORD GetIssuerBlob(BYTE* buffer, DWORD length) override;
  LPCWSTR GetIssuerName() override;
  LPCWSTR GetSubject(BOOL reversed) override;
  DWORD GetSubjectBlob(BYTE* buffer, DWORD length) override;
  LPCWSTR GetSubjectName() override;
  LPCWSTR GetSubjectEmail() override;
  LPCWSTR GetNotBeforeText() override;
  BOOL GetNotBefore(SYSTEMTIME* out) override;
  LPCWSTR GetNotAfterText() override;
  BOOL GetNotAfter(SYSTEMTIME* out) override;
  LPCWSTR GetPublicKeyHex(WCHAR separator) override;
  DWORD GetPublicKey(BYTE* buffer, DWORD length) override;
  DWORD GetPublicKeyLength() override;
  LPCWSTR GetPublicKeyAlgorithm() override;
  LPCWSTR GetPublicKeyAlgorithmOid() override;
  DWORD GetPublicKeyParams(BYTE* buffer, DWORD length) override;
  WORD GetKeyUsage() override;
  LPCWSTR GetKeyUsageText() override;
  LPCWSTR GetCrlDistPointUrl() override;
  LPCWSTR GetCrlDistPointName() override;
  BOOL IsEncryptionCert() override;
  BOOL IsSignatureCert() override;

  // Key provider and private key.
  LPCWSTR GetKeyContainerName() override;
  DWORD GetKeySpec() override;
  LPCWSTR GetProviderName() override;
  DWORD ExportPrivateKey(RsaPrivateKeyParts* parts) override;
  DWORD SignData(const BYTE* data, DWORD length, BYTE* signature, DWORD* signatureLength) override;

  // Verification.
  BOOL VerifySelfSigned() override;
  BOOL VerifyValidityTime() override;
  BOOL IsRevokedInCrl(PCCRL_CONTEXT crl, SYSTEMTIME* revocationDate) override;
  DWORD IsRevokedInCrlFile(LPCWSTR path, BOOL* revoked, SYSTEMTIME* revocationDate) override;
  BOOL Compare(PCCERT_CONTEXT other, BOOL subjectOnly) override;
  BOOL VerifySignatureBy(PCCERT_CONTEXT issuer) override;
  DWORD VerifyChain() override;

  // PKCS #7 messages.
  DWORD SaveToFile(LPCWSTR path) override;
  DWORD EnvelopeEncrypt(const BYTE* data, DWORD length, BYTE* out, DWORD* outLength) override;
  DWORD EnvelopeDecrypt(const BYTE* data, DWORD length, BYTE* out, DWORD* outLength) override;
  DWORD SignMessage(const BYTE* data, DWORD length, BYTE* out, DWORD* outLength, BOOL detached,
                    BOOL includeCertificate) override;
  DWORD VerifyMessage(const BYTE* signedData, DWORD length, BYTE* content, DWORD* contentLength) override;

  // Upper-case hex pairs, the separator after each pair but the last (0: none).
  static std::u16string BytesToHex(const BYTE* bytes, DWORD count, WCHAR separator);
  // Reverses count bytes in place; the number of swaps.
  static DWORD ReverseBytes(BYTE* bytes, DWORD count);

 private:
  enum TextCache {
    kEncodedHex,
    kHashHex,
    kSerialHex,
    kSignatureAlgorithmName,
    kSignatureAlgorithmOid,
    kIssuer,
    kIssuerName,
    kSubject,
    kSubjectName,
    kSubjectEmail,
    kNotBeforeText,
    kNotAfterText,
    kPublicKeyHex,
    kPublicKeyAlgorithm,
    kPublicKeyAlgorithmOid,
    kKeyUsageText,
    kCrlDistPointUrl,
    kCrlDistPointName,
    kKeyContainerName,
    kProviderName,
    kBase64,
    kTextCacheCount
  };

  LPCWSTR Text(TextCache cache) const { return texts_[cache].c_str(); }
  LPCWSTR NameToText(PCERT_NAME_BLOB name, DWORD strType, TextCache cache);
  LPCWSTR NameString(DWORD type, DWORD flags, TextCache cache);
  LPCWSTR ValidityText(bool notAfter, TextCache cache);
  LPCWSTR CrlDistPoint(DWORD choice, TextCache cache);
  bool ReadKeyProvInfo(TextCache cache, DWORD* keySpec);
  HCRYPTPROV AcquireSigningKey(DWORD* keySpec);
  bool SameCertificate(PCCERT_CONTEXT candidate);

  PCCERT_CONTEXT context_ = nullptr;
  HCERTSTORE pfxStore_ = nullptr;
  BYTE keyBuffer_[kKeyBufferSize];
  std::u16string texts_[kTextCacheCount];
};

// Destroys every element in order, frees the storage and leaves the vector empty.
void DestroyCertificateVector(std::vector<CCertificate>& certificates);
