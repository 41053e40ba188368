/*
 * Creates a root CA and a leaf signed by it, loads both from DER into CCertificate and checks
 * signatures, validity, revocation, comparison and chain building. Every test runs once with RSA
 * and once with SM2 keys. Most tests also try an empty CCertificate, which must give a plain
 * result instead of failing. The chain test changes the current user's ROOT store and has to take
 * its certificate out again.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "certificate/object/Certificate.h"
#include "certificate/tests/helpers/CertFixtures.h"
#include "platform/clock.h"
#include "platform/crypt_store.h"

namespace {

using namespace cert_test;

// The DER buffer ends with this function, so the returned object must not point into it.
CCertificate Load(X509* x509) {
  Bytes der = Der(x509);
  return CCertificate(der.data(), static_cast<DWORD>(der.size()), nullptr);
}

// A root CA and a certificate it issued, for RSA and SM2.
class CertificateVerify : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter picks SM2 when true and RSA when false. The root has to exist before the leaf,
  // because the leaf takes its issuer from ca_ and is signed with caKey_.
  void SetUp() override {
    caKey_ = GetParam() ? Sm2Key() : RsaKey(1024);
    key_ = GetParam() ? Sm2Key() : RsaKey(1024);
    CertParams caParams;
    caParams.subject = "C=CN,O=Verify CA,CN=Verify Root";
    caParams.ca = true;
    caParams.serial = {0x10};
    ca_ = MakeCert(caParams, caKey_.get());
    CertParams wanted;
    wanted.subject = "C=CN,CN=Leaf";
    wanted.issuer = ca_.get();
    wanted.issuerKey = caKey_.get();
    // The revocation test lists this serial in one CRL and the neighbouring 7F 02 in the other.
    wanted.serial = {0x7F, 0x01};
    leaf_ = MakeCert(wanted, key_.get());
  }
  Key caKey_, key_;
  Cert ca_, leaf_;
};

TEST_P(CertificateVerify, SignatureChecks) {
  CCertificate root = Load(ca_.get());
  CCertificate leaf = Load(leaf_.get());
  EXPECT_EQ(root.VerifySelfSigned(), 1);
  EXPECT_EQ(leaf.VerifySelfSigned(), 0);
  EXPECT_EQ(leaf.VerifySignatureBy(root.GetContext()), 1);
  EXPECT_EQ(root.VerifySignatureBy(leaf.GetContext()), 0);
  // A missing issuer counts as a failed check, with the same 0 as a wrong signature.
  EXPECT_EQ(leaf.VerifySignatureBy(nullptr), 0);
  CCertificate empty;
  EXPECT_EQ(empty.VerifySelfSigned(), 0);
  EXPECT_EQ(empty.VerifySignatureBy(root.GetContext()), 0);
}

TEST_P(CertificateVerify, ValidityPeriod) {
  struct Row {
    long notBefore, notAfter;
    BOOL outside;
  };
  // Offsets are seconds from now, 86400 to a day: yesterday to tomorrow is inside, a period that
  // ended yesterday or starts tomorrow is outside.
  const Row rows[] = {{-86400, 86400, 0}, {-2 * 86400, -86400, 1}, {86400, 2 * 86400, 1}};
  for (const Row& row : rows) {
    CertParams wanted;
    wanted.notBeforeSeconds = row.notBefore;
    wanted.notAfterSeconds = row.notAfter;
    Cert x509 = MakeCert(wanted, key_.get());
    CCertificate cert = Load(x509.get());
    EXPECT_EQ(cert.VerifyValidityTime(), row.outside) << row.notBefore;
  }
  CCertificate empty;
  // An empty object also gives 0, so 0 alone does not prove that a certificate was loaded and is
  // in its period.
  EXPECT_EQ(empty.VerifyValidityTime(), 0);
}

TEST_P(CertificateVerify, RevocationInCrl) {
  platform::ScopedVirtualClock clock;
  // The time is reported as local time: with eight hours added, 22:13 UTC on the 14th becomes
  // 06:13 on the 15th, as the fields below expect.
  clock->SetLocalOffsetSeconds(8 * 3600);
  const time_t revokedAt = 1700000000;  // 2023-11-14 22:13:20 UTC
  // The leaf's serial is the second entry, so a check of the first entry alone would miss it.
  Crl listing = MakeCrl(ca_.get(), caKey_.get(), {{0x01}, {0x7F, 0x01}}, revokedAt);
  Crl other = MakeCrl(ca_.get(), caKey_.get(), {{0x7F, 0x02}}, revokedAt);
  CCertificate leaf = Load(leaf_.get());

  Bytes der = Der(listing.get());
  PCCRL_CONTEXT crl = CertCreateCRLContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  ASSERT_NE(crl, nullptr);
  SYSTEMTIME when{};
  EXPECT_EQ(leaf.IsRevokedInCrl(crl, &when), 1);
  EXPECT_EQ(when.wYear, 2023);
  EXPECT_EQ(when.wMonth, 11);
  EXPECT_EQ(when.wDay, 15);
  EXPECT_EQ(when.wHour, 6);
  EXPECT_EQ(when.wMinute, 13);
  EXPECT_EQ(leaf.IsRevokedInCrl(crl, nullptr), 1);
  EXPECT_EQ(leaf.IsRevokedInCrl(nullptr, &when), 0);
  CertFreeCRLContext(crl);

  Bytes otherDer = Der(other.get());
  crl = CertCreateCRLContext(X509_ASN_ENCODING, otherDer.data(), static_cast<DWORD>(otherDer.size()));
  SYSTEMTIME untouched{};
  // The year 1999 is a marker: when the serial is not listed, the caller's time must stay as it
  // was.
  untouched.wYear = 1999;
  EXPECT_EQ(leaf.IsRevokedInCrl(crl, &untouched), 0);
  EXPECT_EQ(untouched.wYear, 1999);
  CertFreeCRLContext(crl);

  // From files: DER only.
  WriteFile(TempPath("listing.crl"), der);
  WriteFile(TempPath("other.crl"), otherDer);
  WriteFile(TempPath("listing.pem"), Pem(listing.get()));
  // 7 is neither answer, so finding it unchanged after a failed call shows that nothing was
  // written.
  BOOL revoked = 7;
  EXPECT_EQ(leaf.IsRevokedInCrlFile(Wide(TempPath("missing.crl")).c_str(), &revoked, nullptr),
            CERTIFICATE_E_FILE_NOT_FOUND);
  EXPECT_EQ(revoked, 7);
  EXPECT_EQ(leaf.IsRevokedInCrlFile(Wide(TempPath("listing.pem")).c_str(), &revoked, nullptr),
            CERTIFICATE_E_BAD_DATA);
  EXPECT_EQ(revoked, 7);
  // The path and the result pointer are required, while the time pointer may be null, as in the
  // calls above.
  EXPECT_EQ(leaf.IsRevokedInCrlFile(Wide(TempPath("listing.crl")).c_str(), nullptr, nullptr),
            CERTIFICATE_E_BAD_ARGUMENT);
  EXPECT_EQ(leaf.IsRevokedInCrlFile(nullptr, &revoked, nullptr), CERTIFICATE_E_BAD_ARGUMENT);
  // The return value tells only whether the check could be made; the answer itself comes back in
  // revoked.
  EXPECT_EQ(leaf.IsRevokedInCrlFile(Wide(TempPath("listing.crl")).c_str(), &revoked, &when), 0u);
  EXPECT_EQ(revoked, 1);
  EXPECT_EQ(leaf.IsRevokedInCrlFile(Wide(TempPath("other.crl")).c_str(), &revoked, nullptr), 0u);
  EXPECT_EQ(revoked, 0);
  CCertificate empty;
  // The previous call left 0, so the marker is set again to show that the empty object really
  // writes its 0.
  revoked = 7;
  EXPECT_EQ(empty.IsRevokedInCrlFile(Wide(TempPath("listing.crl")).c_str(), &revoked, nullptr), 0u);
  EXPECT_EQ(revoked, 0);
}

TEST_P(CertificateVerify, CompareBySubjectOrByIssuerAndSerial) {
  // Same subject, another issuer and serial.
  CertParams wanted;
  wanted.subject = "C=CN,CN=Leaf";
  wanted.serial = {0x7F, 0x01};
  Cert selfIssued = MakeCert(wanted, key_.get());
  CCertificate leaf = Load(leaf_.get());
  CCertificate twin = Load(selfIssued.get());
  // With 1 the subjects decide and are equal. With 0 the issuer and serial decide: the serials
  // agree, but the twin was made without ca_ as issuer, so the result is 0.
  EXPECT_EQ(leaf.Compare(twin.GetContext(), 1), 1);
  EXPECT_EQ(leaf.Compare(twin.GetContext(), 0), 0);
  CCertificate same = Load(leaf_.get());
  EXPECT_EQ(leaf.Compare(same.GetContext(), 0), 1);
  EXPECT_EQ(leaf.Compare(nullptr, 1), 0);
}

TEST_P(CertificateVerify, ChainTrustFollowsTheRootStore) {
  CCertificate leaf = Load(leaf_.get());
  CCertificate ca = Load(ca_.get());
  // A root that is not in the root store; a leaf whose issuer is nowhere.
  EXPECT_NE(ca.VerifyChain() & CERT_TRUST_IS_UNTRUSTED_ROOT, 0u);
  EXPECT_NE(leaf.VerifyChain(), 0u);

  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"ROOT");
  ASSERT_NE(root, nullptr);
  Bytes caDer = Der(ca_.get());
  PCCERT_CONTEXT added = nullptr;
  // Replacing an existing entry keeps a certificate left in the store from failing the add. The
  // context returned in added is needed for the removal below.
  ASSERT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, caDer.data(), static_cast<DWORD>(caDer.size()),
                                               CERT_STORE_ADD_REPLACE_EXISTING, &added));
  // 0 means no trust error: the issuer is now found in the root store and trusted.
  EXPECT_EQ(leaf.VerifyChain(), 0u);
  // Deleting also frees the context, so added must not be used or freed afterwards. It comes
  // before the store is closed.
  CertDeleteCertificateFromStore(added);
  CertCloseStore(root, 0);
  EXPECT_NE(ca.VerifyChain() & CERT_TRUST_IS_UNTRUSTED_ROOT, 0u);

  CCertificate empty;
  EXPECT_NE(empty.VerifyChain(), 0u);
}

// The generator turns the parameter into a readable test name suffix, Rsa for false and Sm2 for
// true.
INSTANTIATE_TEST_SUITE_P(Keys, CertificateVerify, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sm2" : "Rsa"; });

}  // namespace
