// PKCS #7 signed and enveloped messages with the held certificate, and saving it to a file.
#include <cstring>

#include "certificate/object/Certificate.h"
#include "certificate/object/CertificateFile.h"
#include "certificate/tracer/TracedCall.h"
#include "platform/crypt_msg.h"
#include "platform/crypt_store.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
using P = CTraceParam;

// Writable arrays, because the algorithm structures take the identifier through a non-const
// pointer.
char kRc4Oid[] = szOID_RSA_RC4;
char kSha1Oid[] = szOID_OIWSEC_sha1;

// More signers than any message carries: the walk stops there.
constexpr DWORD kMaxSigners = 1024;

// Takes the whole block of ASN.1 codes: CRYPT_E_ASN1_BADTAG, 0x8009310B, is inside it, while
// CRYPT_E_NO_SIGNER, 0x8009200E, lies below.
bool IsAsn1Error(DWORD error) { return error >= 0x80093000u && error <= 0x80093FFFu; }

DWORD DecryptError(DWORD error) {
  if (error == ERROR_MORE_DATA) return CERTIFICATE_E_MORE_DATA;
  if (error == CRYPT_E_NO_DECRYPT_CERT) return CERTIFICATE_E_NO_KEY;
  if (IsAsn1Error(error)) return CERTIFICATE_E_BAD_DATA;
  return CERTIFICATE_E_FAILED;
}

// Equal lengths are established before memcmp, so it never reads past the shorter encoding. A null
// on either side counts as different.
bool SameEncoding(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  return a && b && a->cbCertEncoded == b->cbCertEncoded &&
         std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

// Signer look-up for VerifyMessage: the signer named in the message must be carried in it as an exact
// copy of the held certificate; the signature is then checked with the held certificate itself.
PCCERT_CONTEXT HeldSigner(void* held, DWORD encoding, PCERT_INFO signerId, HCERTSTORE messageStore) {
  (void)encoding;
  PCCERT_CONTEXT mine = static_cast<PCCERT_CONTEXT>(held);
  if (!mine || !signerId || !messageStore) return nullptr;
  // Looks up by the issuer and serial number in signerId, which alone do not prove it is the same
  // certificate; the byte comparison below settles that.
  PCCERT_CONTEXT carried =
      CertFindCertificateInStore(messageStore, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, signerId, nullptr);
  bool same = SameEncoding(carried, mine);
  if (carried) CertFreeCertificateContext(carried);
  if (!same) {
    SetLastError(CRYPT_E_NO_TRUSTED_SIGNER);
    return nullptr;
  }
  // The verifying call frees the context it gets from this callback, so it is given a reference of
  // its own and the held one survives.
  return CertDuplicateCertificateContext(mine);
}

}  // namespace

DWORD CCertificate::SaveToFile(LPCWSTR path) {
  if (!path || !*path) return CERTIFICATE_E_BAD_ARGUMENT;
  // With no certificate held there is nothing to write, and no file is made.
  if (!context_) return CERTIFICATE_E_FAILED;
  FILE* file = nullptr;
  DWORD result = certificate_file::Open(path, "wb", &file);
  if (result) return result;
  size_t expected = context_->cbCertEncoded;
  size_t written = std::fwrite(context_->pbCertEncoded, 1, expected, file);
  // Buffered bytes may reach the disk only on closing, so a failed close counts as a failed write.
  // The file is closed even after a short write.
  bool closed = std::fclose(file) == 0;
  return written == expected && closed ? 0 : CERTIFICATE_E_FILE;
}

// Encrypts for one recipient, the held certificate. outLength carries the room in and the size
// out; a null out asks for the size, and too little room gives CERTIFICATE_E_MORE_DATA.
DWORD CCertificate::EnvelopeEncrypt(const BYTE* data, DWORD length, BYTE* out, DWORD* outLength) {
  if (!data || length == 0 || !outLength) return CERTIFICATE_E_BAD_ARGUMENT;
  CRYPT_ENCRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgEncodingType = kEncoding;
  para.ContentEncryptionAlgorithm.pszObjId = kRc4Oid;
  PCCERT_CONTEXT recipients[1] = {context_};
  BOOL ok = TRACED_CALL(CryptEncryptMessage,
                        (P::Ptr(&para), P::Int(1), P::Ptr(recipients), P::Bytes(data), P::ULong(length),
                         P::Bytes(out), P::ULongPtr(outLength)),
                        CryptEncryptMessage(&para, 1, recipients, data, length, out, outLength));
  if (ok) return 0;
  return GetLastError() == ERROR_MORE_DATA ? CERTIFICATE_E_MORE_DATA : CERTIFICATE_E_FAILED;
}

// Lets the system find a recipient key through the user's personal store or pfxStore_, then
// accepts the result only if the held certificate was the recipient. Either store alone is enough
// to try.
DWORD CCertificate::EnvelopeDecrypt(const BYTE* data, DWORD length, BYTE* out, DWORD* outLength) {
  if (!data || length == 0 || !outLength) return CERTIFICATE_E_BAD_ARGUMENT;
  HCERTSTORE personal = TRACED_CALL(
      CertOpenStore,
      (P::AText(CERT_STORE_PROV_SYSTEM_W), P::Int(0), P::Int(0),
       P::Int(CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG), P::WText(u"MY")),
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG,
                    u"MY"));
  HCERTSTORE stores[2];
  DWORD storeCount = 0;
  if (personal) stores[storeCount++] = personal;
  if (pfxStore_) stores[storeCount++] = pfxStore_;
  if (storeCount == 0) return CERTIFICATE_E_FAILED;

  CRYPT_DECRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgAndCertEncodingType = kEncoding;
  para.cCertStore = storeCount;
  para.rghCertStore = stores;
  PCCERT_CONTEXT recipient = nullptr;
  BOOL ok = TRACED_CALL(CryptDecryptMessage,
                        (P::Ptr(&para), P::Bytes(data), P::ULong(length), P::Bytes(out), P::ULongPtr(outLength),
                         P::Ptr(&recipient)),
                        CryptDecryptMessage(&para, data, length, out, outLength, &recipient));
  // Saved before the store is closed and the recipient freed, as those calls may replace it.
  DWORD error = GetLastError();
  if (personal) TRACED_CALL(CertCloseStore, (P::Ptr(personal), P::Int(0)), CertCloseStore(personal, 0));

  BOOL same = 0;
  if (recipient) {
    same = Compare(recipient, 0);
    TRACED_CALL(CertFreeCertificateContext, (P::Ptr(recipient)), CertFreeCertificateContext(recipient));
  }
  if (ok && same) return 0;
  if (ok) {
    // Opened with another certificate of the stores: the plaintext is not handed out.
    if (out && *outLength) certificate_file::SecureZero(out, *outLength);
    *outLength = 0;
    return CERTIFICATE_E_NO_KEY;
  }
  return DecryptError(error);
}

// Signs data as a single part with a SHA-1 hash. With detached set, the content stays out of the
// message and has to travel separately.
DWORD CCertificate::SignMessage(const BYTE* data, DWORD length, BYTE* out, DWORD* outLength, BOOL detached,
                                BOOL includeCertificate) {
  if (!outLength) return CERTIFICATE_E_BAD_ARGUMENT;
  PCCERT_CONTEXT certificates[1] = {context_};
  CRYPT_SIGN_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgEncodingType = kEncoding;
  para.pSigningCert = context_;
  para.HashAlgorithm.pszObjId = kSha1Oid;
  // Without this the message carries no certificate, and VerifyMessage will turn it down, because
  // HeldSigner looks for the signer's certificate inside the message.
  if (includeCertificate) {
    para.cMsgCert = 1;
    para.rgpMsgCert = certificates;
  }
  const BYTE* parts[1] = {data};
  DWORD partLengths[1] = {length};
  BOOL ok = TRACED_CALL(CryptSignMessage,
                        (P::Ptr(&para), P::Int(detached), P::Int(1), P::Ptr(parts), P::ULongPtr(partLengths),
                         P::Bytes(out), P::ULongPtr(outLength)),
                        CryptSignMessage(&para, detached, 1, parts, partLengths, out, outLength));
  if (ok) return 0;
  DWORD error = GetLastError();
  if (error == ERROR_MORE_DATA) return CERTIFICATE_E_MORE_DATA;
  if (error == CRYPT_E_NO_KEY_PROPERTY) return CERTIFICATE_E_NO_KEY;
  return CERTIFICATE_E_FAILED;
}

// Tries signer after signer until one verifies as the held certificate. If that one is second,
// index 0 fails with CRYPT_E_NO_TRUSTED_SIGNER and only marks untrustedSigner, then index 1
// returns 0. A message that cannot be decoded or a content buffer that is too small ends the walk
// at once.
DWORD CCertificate::VerifyMessage(const BYTE* signedData, DWORD length, BYTE* content, DWORD* contentLength) {
  if (!signedData || length == 0) return CERTIFICATE_E_BAD_ARGUMENT;
  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgAndCertEncodingType = kEncoding;
  para.pfnGetSignerCertificate = HeldSigner;
  para.pvGetArg = const_cast<CERT_CONTEXT*>(context_);
  bool untrustedSigner = false;
  for (DWORD index = 0; index < kMaxSigners; ++index) {
    PCCERT_CONTEXT signer = nullptr;
    BOOL ok = TRACED_CALL(CryptVerifyMessageSignature,
                          (P::Ptr(&para), P::ULong(index), P::Bytes(signedData), P::ULong(length), P::Bytes(content),
                           P::ULongPtr(contentLength), P::Ptr(&signer)),
                          CryptVerifyMessageSignature(&para, index, signedData, length, content, contentLength,
                                                      &signer));
    DWORD error = GetLastError();
    BOOL same = 0;
    if (signer) {
      // A match of issuer and serial number is not enough here, so the encodings have to be equal
      // as well.
      same = Compare(signer, 0) && SameEncoding(signer, context_);
      TRACED_CALL(CertFreeCertificateContext, (P::Ptr(signer)), CertFreeCertificateContext(signer));
    }
    if (ok && same) return 0;
    if (!ok) {
      if (error == ERROR_MORE_DATA) return CERTIFICATE_E_MORE_DATA;
      if (error == CRYPT_E_UNEXPECTED_MSG_TYPE || IsAsn1Error(error)) return CERTIFICATE_E_BAD_DATA;
      // The index has passed the last signer, so the walk is over.
      if (error == CRYPT_E_NO_SIGNER || error == static_cast<DWORD>(E_INVALIDARG)) break;
    }
    // Signed by another certificate, or a copy of this one that does not verify with its key.
    untrustedSigner = true;
  }
  // Lets the caller tell a message signed by others from one with no signers, since both return
  // CERTIFICATE_E_FAILED.
  if (untrustedSigner) SetLastError(CRYPT_E_NO_TRUSTED_SIGNER);
  return CERTIFICATE_E_FAILED;
}
