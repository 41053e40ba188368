// Signature, validity, revocation, comparison and chain checks of the held certificate.
#include <vector>

#include "certificate/object/Certificate.h"
#include "certificate/object/CertificateFile.h"
#include "certificate/tracer/TracedCall.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
using P = CTraceParam;

}  // namespace

// A self-signed certificate is its own issuer; the null check in VerifySignatureBy covers an
// object that holds none.
BOOL CCertificate::VerifySelfSigned() { return VerifySignatureBy(context_); }

// The flag asks for a signature check on the way in and is cleared if the check passes. The call
// itself can succeed even when the signature is bad, so both results count: a flag still set gives
// 0.
BOOL CCertificate::VerifySignatureBy(PCCERT_CONTEXT issuer) {
  if (!context_ || !issuer) return 0;
  PCCERT_CONTEXT subject = context_;
  DWORD flags = CERT_STORE_SIGNATURE_FLAG;
  BOOL ok = TRACED_CALL(CertVerifySubjectCertificateContext, (P::Ptr(subject), P::Ptr(issuer), P::ULongPtr(&flags)),
                        CertVerifySubjectCertificateContext(subject, issuer, &flags));
  return ok && !(flags & CERT_STORE_SIGNATURE_FLAG) ? 1 : 0;
}

BOOL CCertificate::VerifyValidityTime() {
  if (!context_) return 0;
  PCCERT_CONTEXT subject = context_;
  DWORD flags = CERT_STORE_TIME_VALIDITY_FLAG;
  BOOL ok = TRACED_CALL(CertVerifySubjectCertificateContext, (P::Ptr(subject), P::Int(0), P::ULongPtr(&flags)),
                        CertVerifySubjectCertificateContext(subject, nullptr, &flags));
  return ok && (flags & CERT_STORE_TIME_VALIDITY_FLAG) ? 1 : 0;
}

// revocationDate is optional, is written only for a revoked certificate and comes out in local
// time.
BOOL CCertificate::IsRevokedInCrl(PCCRL_CONTEXT crl, SYSTEMTIME* revocationDate) {
  if (!context_ || !crl) return 0;
  PCCERT_CONTEXT subject = context_;
  PCRL_ENTRY entry = nullptr;
  BOOL ok = TRACED_CALL(CertFindCertificateInCRL,
                        (P::Ptr(subject), P::Ptr(crl), P::Int(0), P::Int(0), P::Ptr(&entry)),
                        CertFindCertificateInCRL(subject, crl, 0, nullptr, &entry));
  // A search that finds nothing succeeds with a null entry, so both have to be tested.
  if (!ok || !entry) return 0;
  if (revocationDate) {
    FILETIME local{};
    FileTimeToLocalFileTime(&entry->RevocationDate, &local);
    FileTimeToSystemTime(&local, revocationDate);
  }
  return 1;
}

DWORD CCertificate::IsRevokedInCrlFile(LPCWSTR path, BOOL* revoked, SYSTEMTIME* revocationDate) {
  if (!path || !*path || !revoked) return CERTIFICATE_E_BAD_ARGUMENT;
  std::vector<BYTE> bytes;
  // ReadAll rejects empty files and lengths beyond a DWORD, so the DWORD cast of bytes.size()
  // below loses nothing.
  DWORD result = certificate_file::ReadAll(path, &bytes);
  if (result) return result;
  const BYTE* data = bytes.data();
  LONG size = static_cast<LONG>(bytes.size());
  PCCRL_CONTEXT crl = TRACED_CALL(CertCreateCRLContext, (P::Int(kEncoding), P::Bytes(data), P::Long(size)),
                                  CertCreateCRLContext(kEncoding, data, static_cast<DWORD>(bytes.size())));
  if (!crl) return CERTIFICATE_E_BAD_DATA;
  *revoked = IsRevokedInCrl(crl, revocationDate);
  TRACED_CALL(CertFreeCRLContext, (P::Ptr(crl)), CertFreeCRLContext(crl));
  return 0;
}

// With subjectOnly just the subject names are compared, otherwise issuer and serial number.
// Neither looks at the key or the full encoding, so callers that need an exact match add their own
// test, as SameCertificate and VerifyMessage do.
BOOL CCertificate::Compare(PCCERT_CONTEXT other, BOOL subjectOnly) {
  if (!context_ || !other) return 0;
  PCERT_INFO mine = context_->pCertInfo;
  PCERT_INFO theirs = other->pCertInfo;
  if (subjectOnly) {
    PCERT_NAME_BLOB a = &mine->Subject;
    PCERT_NAME_BLOB b = &theirs->Subject;
    return TRACED_CALL(CertCompareCertificateName, (P::Int(kEncoding), P::Ptr(a), P::Ptr(b)),
                       CertCompareCertificateName(kEncoding, a, b));
  }
  return TRACED_CALL(CertCompareCertificate, (P::Int(kEncoding), P::Ptr(mine), P::Ptr(theirs)),
                     CertCompareCertificate(kEncoding, mine, theirs));
}

// Builds a chain with the default engine for the current time and returns its error bits, where 0
// means no error. Passing 0 as flags requests no revocation checking; IsRevokedInCrl answers that
// question separately.
DWORD CCertificate::VerifyChain() {
  // No certificate or no chain: a status that cannot pass for a trusted chain.
  const DWORD kNoChain = CERT_TRUST_IS_PARTIAL_CHAIN;
  if (!context_) return kNoChain;
  PCCERT_CONTEXT subject = context_;
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  BOOL ok = TRACED_CALL(CertGetCertificateChain,
                        (P::Int(0), P::Ptr(subject), P::Int(0), P::Int(0), P::Ptr(&para), P::Int(0), P::Int(0),
                         P::Ptr(&chain)),
                        CertGetCertificateChain(nullptr, subject, nullptr, nullptr, &para, 0, nullptr, &chain));
  if (!ok || !chain) return kNoChain;
  // Copied out first, because the status lives in the chain context that is freed next.
  DWORD status = chain->TrustStatus.dwErrorStatus;
  TRACED_CALL(CertFreeCertificateChain, (P::Ptr(chain)), CertFreeCertificateChain(chain));
  return status;
}
