// The certificate interface: one X.509 certificate with its fields, checks, PKCS #7 messages and
// private-key use. Slots in declaration order; the virtual destructor comes last.
#pragma once

#include "platform/clock.h"
#include "platform/crypt_cert.h"
#include "platform/types.h"

// Result codes of the operations that return one (0 is success).
#define CERTIFICATE_E_FAILED 0x80000000u          // the system operation failed
#define CERTIFICATE_E_BAD_ARGUMENT 0x80000001u    // null pointer, empty path or data, data under 3 bytes
#define CERTIFICATE_E_BAD_DATA 0x80000002u        // not a certificate, PFX, PKCS #7 message or CRL
#define CERTIFICATE_E_MORE_DATA 0x80000003u       // output buffer too small; length holds the size
#define CERTIFICATE_E_NO_KEY 0x80000004u          // no private key, or no certificate can decrypt
#define CERTIFICATE_E_BAD_PASSWORD 0x80000005u    // wrong PFX password
#define CERTIFICATE_E_NOT_EXPORTABLE 0x80000006u  // the private key cannot be exported
#define CERTIFICATE_E_FILE 0x80001000u            // file error, or a short read or write
#define CERTIFICATE_E_FILE_NOT_FOUND 0x80001001u  // the file does not exist
#define CERTIFICATE_E_ACCESS_DENIED 0x80001003u   // access to the file was denied

// One component of an exported RSA private key, inside the object's key buffer, in the blob's byte
// order (least significant byte first).
struct KeyPart {
  BYTE* data;
  DWORD length;
};

// The components of an exported RSA private key, in blob order.
struct RsaPrivateKeyParts {
  KeyPart modulus;
  KeyPart prime1;
  KeyPart prime2;
  KeyPart exponent1;
  KeyPart exponent2;
  KeyPart coefficient;
  KeyPart privateExponent;
};

class ICertificate {
 public:
  virtual DWORD LoadFromFile(LPCWSTR path, LPCWSTR password) = 0;
  virtual DWORD Import(const BYTE* data, DWORD length, LPCWSTR password) = 0;
  virtual DWORD Attach(PCCERT_CONTEXT context) = 0;
  virtual void Release() = 0;
  virtual BOOL IsLoaded() = 0;
  virtual LPCWSTR GetEncodedHex(WCHAR separator) = 0;
  virtual DWORD GetEncoded(BYTE* buffer, DWORD length) = 0;
  virtual DWORD GetHash(BYTE* buffer, DWORD length, ALG_ID algorithm) = 0;
  virtual LPCWSTR GetHashHex(WCHAR separator, ALG_ID algorithm) = 0;
  virtual DWORD GetVersion() = 0;
  virtual LPCWSTR GetSerialNumberHex(WCHAR separator) = 0;
  virtual DWORD GetSerialNumber(BYTE* buffer, DWORD length) = 0;
  virtual LPCWSTR GetSignatureAlgorithmName() = 0;
  virtual LPCWSTR GetSignatureAlgorithmOid() = 0;
  virtual DWORD GetSignatureAlgorithmParams(BYTE* buffer, DWORD length) = 0;
  virtual LPCWSTR GetIssuer(BOOL reversed) = 0;
  virtual DWORD GetIssuerBlob(BYTE* buffer, DWORD length) = 0;
  virtual LPCWSTR GetIssuerName() = 0;
  virtual LPCWSTR GetSubject(BOOL reversed) = 0;
  virtual DWORD GetSubjectBlob(BYTE* buffer, DWORD length) = 0;
  virtual LPCWSTR GetSubjectName() = 0;
  virtual LPCWSTR GetSubjectEmail() = 0;
  virtual LPCWSTR GetNotBeforeText() = 0;
  virtual BOOL GetNotBefore(SYSTEMTIME* out) = 0;
  virtual LPCWSTR GetNotAfterText() = 0;
  virtual BOOL GetNotAfter(SYSTEMTIME* out) = 0;
  virtual LPCWSTR GetPublicKeyHex(WCHAR separator) = 0;
  virtual DWORD GetPublicKey(BYTE* buffer, DWORD length) = 0;
  virtual DWORD GetPublicKeyLength() = 0;
  virtual LPCWSTR GetPublicKeyAlgorithm() = 0;
  virtual LPCWSTR GetPublicKeyAlgorithmOid() = 0;
  virtual DWORD GetPublicKeyParams(BYTE* buffer, DWORD length) = 0;
  virtual WORD GetKeyUsage() = 0;
  virtual LPCWSTR GetKeyUsageText() = 0;
  virtual LPCWSTR GetKeyContainerName() = 0;
  virtual DWORD GetKeySpec() = 0;
  virtual LPCWSTR GetProviderName() = 0;
  virtual DWORD ExportPrivateKey(RsaPrivateKeyParts* parts) = 0;
  virtual LPCWSTR GetCrlDistPointUrl() = 0;
  virtual LPCWSTR GetCrlDistPointName() = 0;
  virtual BOOL IsEncryptionCert() = 0;
  virtual BOOL IsSignatureCert() = 0;
  virtual BOOL VerifySelfSigned() = 0;
  virtual BOOL VerifyValidityTime() = 0;
  virtual BOOL IsRevokedInCrl(PCCRL_CONTEXT crl, SYSTEMTIME* revocationDate) = 0;
  virtual DWORD IsRevokedInCrlFile(LPCWSTR path, BOOL* revoked, SYSTEMTIME* revocationDate) = 0;
  virtual BOOL Compare(PCCERT_CONTEXT other, BOOL subjectOnly) = 0;
  virtual BOOL VerifySignatureBy(PCCERT_CONTEXT issuer) = 0;
  virtual DWORD VerifyChain() = 0;
  virtual DWORD SaveToFile(LPCWSTR path) = 0;
  virtual DWORD EnvelopeEncrypt(const BYTE* data, DWORD length, BYTE* out, DWORD* outLength) = 0;
  virtual DWORD EnvelopeDecrypt(const BYTE* data, DWORD length, BYTE* out, DWORD* outLength) = 0;
  virtual DWORD SignMessage(const BYTE* data, DWORD length, BYTE* out, DWORD* outLength, BOOL detached,
                            BOOL includeCertificate) = 0;
  virtual DWORD VerifyMessage(const BYTE* signedData, DWORD length, BYTE* content, DWORD* contentLength) = 0;
  virtual PCCERT_CONTEXT GetContext() = 0;
  virtual LPCWSTR GetBase64() = 0;
  virtual DWORD SignData(const BYTE* data, DWORD length, BYTE* signature, DWORD* signatureLength) = 0;
  // Deleting through the interface destroys the whole object.
  virtual ~ICertificate() = default;
};
