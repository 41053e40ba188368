// Certificate requests and trust-list and key requests against the fake signing server, with
// certificates, requests and P7B files made by the openssl command line.
#include <stdlib.h>

#include <string>

#include "clientapi/tests/engines/engines_fixture.h"

using namespace engine_test;
using namespace fakeserver;
namespace sr = fakeserver::svcreplies;

namespace {

// Adds a locally made request and certificate to EngineTest. The tests script a server reply under
// a service name, call proc_, then check the result and the request the server recorded.
class EngineCertRequests : public EngineTest {
protected:
    // A CSR and a certificate for it, signed with its own key (PEM files in the root).
    void MakeCertificate()
    {
        const std::string dir = root_.Path();
        // The request is signed with its own key, so no issuer is needed. Error output is
        // discarded; a failed command shows up as an empty certDer_, which the test asserts on.
        Shell("cd '" + dir + "' && openssl req -new -newkey rsa:2048 -nodes -keyout k.pem -out csr.pem -subj "
              "/CN=applicant 2>/dev/null && openssl x509 -req -in csr.pem -signkey k.pem -days 2 -outform DER "
              "-out cert.der 2>/dev/null");
        csr_ = PemBody(Shell("cat '" + dir + "/csr.pem'"));
        certDer_ = Shell("cat '" + dir + "/cert.der'");
    }

    std::string csr_;
    std::string certDer_;
};

TEST_F(EngineCertRequests, NewCertificateComesBackFromALowerCaseHeaderInAMallocedBuffer)
{
    MakeCertificate();
    ASSERT_FALSE(certDer_.empty());
    proc_->m_iGFlag = 1;
    // The reply names its header in lower case, while the last reply of this test uses capitals.
    // Both are found, so the lookup must ignore case.
    server_->Script("applycertp10", sr::Biz("", "0", "", {{"p10infobase64", sr::Base64(certDer_)}}));
    char* out = nullptr;
    int outLen = 0;
    ASSERT_EQ(proc_->Qivo_applayCertP10GEx(csr_.c_str(), "RSA", 2048, &out, &outLen), 0);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(outLen, static_cast<int>(certDer_.size()));
    // The terminator lies one past outLen and is not counted in it. DER data can contain zero
    // bytes, so callers have to use the length.
    EXPECT_EQ(out[outLen], '\0');
    const std::string path = File("back.der", std::string(out, static_cast<size_t>(outLen)));
    // The caller owns the buffer and releases it with free, not delete.
    free(out);
    EXPECT_NE(Shell("openssl x509 -inform DER -in '" + path + "' -noout -subject").find("applicant"),
              std::string::npos);

    const RecordedRequest r = Last();
    // The request text is Base64-encoded once more for the header, so one decoding gives back csr_
    // unchanged.
    EXPECT_EQ(sr::Unbase64(r.Header("subject")), csr_);
    EXPECT_EQ(r.Header("algorithm"), "RSA");
    EXPECT_EQ(r.Header("keylength"), "2048");

    // Without an out pointer the decoded certificate stays for GetDataEx.
    ASSERT_EQ(proc_->Qivo_applayCertP10GEx(csr_.c_str(), "RSA", 2048, nullptr, nullptr), 0);
    int size = 0;
    // A null buffer asks only for the size.
    ASSERT_EQ(proc_->GetDataEx(nullptr, &size), 0);
    EXPECT_EQ(size, static_cast<int>(certDer_.size()));

    // The '#' is outside the Base64 alphabet, so the call fails with 3108 even though the server
    // reported success.
    server_->Script("applycertp10", sr::Biz("", "0", "", {{"P10INFOBASE64", "bm90IGJhc2U2NA#="}}));
    EXPECT_EQ(proc_->Qivo_applayCertP10GEx(csr_.c_str(), "RSA", 2048, &out, &outLen), 3108);
}

TEST_F(EngineCertRequests, UpdateKeepsTheValueAsSentAndDeletionYieldsTheBody)
{
    proc_->m_iGFlag = 1;
    // Body and header differ on purpose: the result must be the header value, still encoded.
    // NewCertificateComesBackFromALowerCaseHeaderInAMallocedBuffer expects decoded bytes instead.
    server_->Script("applyupdatecertp10", sr::Biz("body", "0", "", {{"P10infoBase64", "aBcD+/=="}}));
    ASSERT_EQ(proc_->Qivo_ApplayUpdateCertP10GEx("user-1", "SM2", "CN=x", "SM2", 256), 0);
    char text[64];
    // Capacity on entry and length on return, so it is set again before the next GetDataEx call.
    int textLen = sizeof(text);
    ASSERT_EQ(proc_->GetDataEx(text, &textLen), 0);
    EXPECT_EQ(std::string(text, textLen), "aBcD+/==");
    const RecordedRequest update = Last();
    // The header is spelled this way in the request; correcting the spelling here would make the
    // lookup miss it.
    EXPECT_EQ(sr::Unbase64(update.Header("indetify")), "user-1");
    EXPECT_EQ(update.Header("certalgorithm"), "SM2");
    EXPECT_EQ(update.Header("keylength"), "256");
    EXPECT_EQ(sr::Unbase64(update.Header("subject")), "CN=x");
    EXPECT_EQ(proc_->m_hPooledSocket, -1);

    // Deletion has no result header, so the reply body becomes the data.
    server_->Script("deletecert", sr::Biz("deleted"));
    ASSERT_EQ(proc_->Qivo_DeleteCert("user-1", "SM2"), 0);
    textLen = sizeof(text);
    ASSERT_EQ(proc_->GetDataEx(text, &textLen), 0);
    EXPECT_EQ(std::string(text, textLen), "deleted");
    EXPECT_EQ(Last().Header("algorithm"), "SM2");

    server_->SetRefusing(true);
    server_->ClearRequests();
    // With connections refused, only failure is required, not a particular code, and no request
    // may be recorded.
    EXPECT_NE(proc_->Qivo_ApplyExtensionCertP10("user-1", "SM2"), 0);
    EXPECT_EQ(server_->RequestCount(), 0u);
    server_->SetRefusing(false);
}

class EngineTrustLists : public EngineTest {};

TEST_F(EngineTrustLists, UploadSendsTheP7BFileByteForByte)
{
    const std::string dir = root_.Path();
    // Makes a self-signed certificate and wraps it, without a revocation list, in a binary P7B
    // file.
    Shell("cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=trust "
          "-days 2 2>/dev/null && openssl crl2pkcs7 -nocrl -certfile c.pem -outform DER -out list.p7b");
    const std::string p7b = Shell("cat '" + dir + "/list.p7b'");
    ASSERT_FALSE(p7b.empty());
    server_->Script("WSsetCTL", sr::Svc("WSsetCTL", ""));
    ASSERT_EQ(proc_->P7BCertUpload("roots", (dir + "/list.p7b").c_str()), 0);
    const RecordedRequest r = Last();
    EXPECT_EQ(sr::Element(r.body, "ctlAltName"), "roots");
    const std::string content = sr::Element(r.body, "ctlContent");
    EXPECT_EQ(sr::Unbase64(content), p7b);
    // The file travels as Base64 in lines of 64 characters separated by CRLF, with no line break
    // after the last one.
    EXPECT_EQ(content.find("\r\n"), 64u);
    EXPECT_NE(content.substr(content.size() - 2), "\r\n");

    server_->ClearRequests();
    // A missing file gives 3003 and a null name 3009. Both are found before anything is sent, as
    // the request count of zero confirms.
    EXPECT_EQ(proc_->P7BCertUpload("roots", (dir + "/missing.p7b").c_str()), 3003);
    EXPECT_EQ(proc_->P7BCertUpload(nullptr, "x"), 3009);
    EXPECT_EQ(server_->RequestCount(), 0u);
}

TEST_F(EngineTrustLists, DownloadQueryAndDelete)
{
    // A downloaded list stays in Base64 as received, whereas the query for names below is decoded,
    // giving "roots;others".
    server_->Script("WSqueryCTL", sr::CtlContent("TUlJQg=="));
    ASSERT_EQ(proc_->P7BCertDownload("roots", 0, 0), 0);
    char out[64];
    int outLen = sizeof(out);
    ASSERT_EQ(proc_->GetDataEx(out, &outLen), 0);
    EXPECT_EQ(std::string(out, outLen), "TUlJQg==");

    server_->Script("WSqueryCTLAltNames", sr::CtlAltNames(sr::Base64("roots;others")));
    ASSERT_EQ(proc_->P7BCertQuery(0, 0), 0);
    outLen = sizeof(out);
    ASSERT_EQ(proc_->GetDataEx(out, &outLen), 0);
    EXPECT_EQ(std::string(out, outLen), "roots;others");
    // Text that is not Base64 makes the query fail with 3108.
    server_->Script("WSqueryCTLAltNames", sr::CtlAltNames("#%&"));
    EXPECT_EQ(proc_->P7BCertQuery(0, 0), 3108);

    // The server's error text is read as hexadecimal and becomes the return value: "3A" gives
    // 0x3A, or 58.
    server_->Script("WSdelCTL", sr::SvcFailure("WSdelCTL", "3A"));
    EXPECT_EQ(proc_->P7BCertDelete("roots"), 0x3A);
    EXPECT_EQ(sr::Element(Last().body, "ctlAltName"), "roots");
}

TEST_F(EngineTrustLists, KeyRequestsKeepEveryDecodedByte)
{
    // Encryption sends the plain text in Base64 but hands back the cipher text exactly as the
    // server sent it, without decoding.
    server_->Script("WSpubKeyEncrypt", sr::CipherText("Q0lQSEVS"));
    ASSERT_EQ(proc_->PubKeyEncrypt("CERT", "plain text", 0, 0), 0);
    EXPECT_EQ(sr::Element(Last().body, "PlainText"), sr::Base64("plain text"));
    EXPECT_EQ(sr::Element(Last().body, "Cert"), "CERT");
    char out[64];
    int outLen = sizeof(out);
    ASSERT_EQ(proc_->GetDataEx(out, &outLen), 0);
    EXPECT_EQ(std::string(out, outLen), "Q0lQSEVS");

    struct Row {
        // Held as std::string with an explicit length where needed, since building from a plain
        // literal would stop at the first zero byte.
        std::string plain;
    } rows[] = {{"abc"}, {std::string("ab\0cd", 5)}, {std::string("\0", 1)}};
    for (const Row& row : rows) {
        server_->Script("WSpriKeyDecrypt", sr::PlainText(sr::Base64(row.plain)));
        ASSERT_EQ(proc_->PriKeyDecrypt("CIPHER", 0, 0), 0);
        EXPECT_EQ(sr::Element(Last().body, "CipherText"), "CIPHER");
        outLen = sizeof(out);
        ASSERT_EQ(proc_->GetDataEx(out, &outLen), 0);
        // The reported length includes one extra zero byte after the decoded text: "abc" gives 4
        // and the five-byte row gives 6. Zero bytes inside the text must survive.
        EXPECT_EQ(std::string(out, outLen), row.plain + std::string(1, '\0'));
    }
    EXPECT_EQ(proc_->PriKeyDecrypt(nullptr, 0, 0), 3009);
}

}  // namespace
