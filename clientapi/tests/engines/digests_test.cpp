// Local digests of the older operations against the openssl command line, and the digest a P1
// verification picks from the certificate's key.
#include <string>

#include "clientapi/tests/engines/engines_fixture.h"

using namespace engine_test;
using namespace fakeserver;
namespace sr = fakeserver::svcreplies;

namespace {

class EngineDigests : public EngineTest {
protected:
    // The bytes the last service-identifier request carried as its plain data.
    std::string SentPlainData() { return sr::Unbase64(sr::Element(Last().body, "PlainData")); }

    // The length 35 is passed because the text holds a zero byte at index 20; without it the
    // string would end after 20 characters, and a digest that stops at the zero would go
    // unnoticed. Change the length together with the text.
    const std::string content_ = std::string("payload with a zero \0 byte and more", 35);
};

TEST_F(EngineDigests, DetachSignSendsTheSha1OfTheData)
{
    server_->Script("doDSign", sr::DoDSign("U0lH"));
    char out[64];
    int outLen = sizeof(out);
    ASSERT_EQ(proc_->DetachSign("", content_.data(), static_cast<int>(content_.size()), out, &outLen), 0);
    // Both sides are raw bytes: the request's Base64 is undone by SentPlainData, the openssl hex
    // output by FromHex.
    EXPECT_EQ(SentPlainData(), OpensslDigest("sha1", File("content", content_)));
}

TEST_F(EngineDigests, Rfc3161TimeStampSendsSha1OrSm3AndRefusesOtherNames)
{
    const std::string path = File("content", content_);
    server_->Script("doTsa", sr::DoTsa(sr::Base64("TOKEN"), "sid-9", "20261214"));
    // An empty name falls back to SHA1, and sm3 is accepted in either letter case.
    struct Row {
        const char* digest;
        const char* oracle;
    } rows[] = {{"SHA1", "sha1"}, {"", "sha1"}, {"sm3", "sm3"}, {"SM3", "sm3"}};
    for (const Row& row : rows) {
        proc_->m_strDigestAlg = row.digest;
        char out[64];
        // Set anew in each round, because the call replaces the capacity with the length of the
        // result.
        int outLen = sizeof(out);
        ASSERT_EQ(proc_->TsaSignEx("", content_.data(), static_cast<int>(content_.size()), out, &outLen, 2), 0)
            << row.digest;
        EXPECT_EQ(SentPlainData(), OpensslDigest(row.oracle, path)) << row.digest;
        // The token is handed out still in Base64, exactly as the reply carried it.
        EXPECT_EQ(std::string(out, outLen), sr::Base64("TOKEN"));
        char sid[32];
        int sidLen = sizeof(sid);
        ASSERT_EQ(proc_->GetTSASID(sid, &sidLen), 0);
        EXPECT_EQ(std::string(sid, sidLen), "sid-9");
    }
    // Emptied so that the count of 0 below speaks for the refused call alone.
    server_->ClearRequests();
    proc_->m_strDigestAlg = "SM2";
    char out[64];
    int outLen = sizeof(out);
    EXPECT_EQ(proc_->TsaSignEx("", content_.data(), static_cast<int>(content_.size()), out, &outLen, 3), 3001);
    // The refused call passed 3 as its last argument, and that value must not stay behind in the
    // object.
    EXPECT_EQ(proc_->m_iTsaSignMode, 2);
    EXPECT_EQ(server_->RequestCount(), 0u);
}

TEST_F(EngineDigests, DetachedVerificationComparesTheServersDigest)
{
    server_->SetResponder(sr::DigestEcho(content_, "SHA1"));
    std::string same = content_;
    EXPECT_EQ(proc_->VerifyDetachedSign("SIG", &same[0], static_cast<int>(same.size())), 0);
    EXPECT_EQ(SentPlainData(), OpensslDigest("sha1", File("content", content_)));
    std::string changed = content_;
    // Flips the lowest bit of one byte, 'l' to 'm', so the length stays 35 and only the digest can
    // tell the two apart. The responder still answers for the unchanged content_.
    changed[3] ^= 1;
    EXPECT_EQ(proc_->VerifyDetachedSign("SIG", &changed[0], static_cast<int>(changed.size())), 0x10702005);
}

TEST_F(EngineDigests, P1VerificationPicksTheDigestFromTheCertificateKey)
{
    const std::string dir = root_.Path();
    // The steps are chained and their error output is dropped, so a failing openssl shows up only
    // as a missing file, which the check for an empty certificate in the loop catches.
    Shell("cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -subj /CN=rsa "
          "-days 2 2>/dev/null && openssl ecparam -name SM2 -genkey -out sm2.key 2>/dev/null && openssl req -new "
          "-x509 -key sm2.key -sm3 -subj /CN=sm2 -days 2 -out sm2.pem 2>/dev/null");
    struct Row {
        const char* file;
        const char* digest;
    } rows[] = {{"rsa.pem", "SHA256"}, {"sm2.pem", "SM3"}};
    for (const Row& row : rows) {
        const std::string cert = PemBody(Shell("cat '" + dir + "/" + row.file + "'"));
        ASSERT_FALSE(cert.empty()) << row.file;
        // A new object for each certificate, so no digest chosen for the RSA key can carry over to
        // the SM2 one.
        CQivoClientProc proc;
        Point(proc);
        proc.m_bP1VerifyParserCert = true;
        proc.m_strP1VerifyRsaDefDigest = "SHA256";
        proc.m_strGMDigest = "SM3";
        // MD5 is neither of the expected names, so a request built from this general setting
        // instead of the key type fails the comparison.
        proc.m_strDigestAlg = "MD5";
        char data[] = "data";
        // The result is ignored since no reply is scripted; the recorded request is what counts.
        // The null digest name leaves the choice to the certificate.
        proc.P1VerifyEx(cert.c_str(), nullptr, "SIG", 3, data, 4);
        EXPECT_EQ(sr::Element(Last().body, "DSDigestALG"), row.digest) << row.file;
        EXPECT_EQ(sr::Element(Last().body, "VerifySignCertIssuerAndSN"), cert);
    }
    // A digest name given by the caller wins, and the certificate is not read.
    CQivoClientProc proc;
    Point(proc);
    proc.m_bP1VerifyParserCert = true;
    char data[] = "data";
    proc.P1VerifyEx("not a certificate", "SM3", "SIG", 3, data, 4);
    EXPECT_EQ(sr::Element(Last().body, "DSDigestALG"), "SM3");
}

}  // namespace
