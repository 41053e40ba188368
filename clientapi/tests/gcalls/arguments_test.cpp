// How the G, seal and document operations take their arguments: certificate-driven digests, certificate
// files, seal modes, fixed texts and the steps that refuse before any request.
#include <functional>
#include <string>
#include <vector>

#include "clientapi/codec/Base64.h"
#include "clientapi/tests/gcalls/gcalls_fixture.h"

using namespace gcalls_test;

namespace {

// Calls the G, seal and document operations with differing arguments and reads the effect from the
// last request the fake server recorded, or from the lack of one. Tables of lambdas bring
// operations with unlike parameter lists into one form, so that a single loop can check a rule for
// all of them. The fields of proc_ supply what a call leaves out, and some calls write to them, so
// the order of calls within a test matters.
class GArguments : public GCallTest {
protected:
    std::string Decoded(const std::string& header)
    {
        std::string out;
        // The extra byte keeps the buffer non-empty even for an empty header. The length goes in
        // as the capacity and comes back as the number of decoded bytes.
        std::vector<BYTE> bytes(header.size() + 1);
        int len = static_cast<int>(bytes.size());
        // A text that does not decode gives an empty string, so the comparison in the test fails
        // instead of seeing stray bytes.
        if (Base64DecodeBuffer(header.c_str(), static_cast<int>(header.size()), bytes.data(), &len))
            out.assign(reinterpret_cast<char*>(bytes.data()), static_cast<size_t>(len));
        return out;
    }
    char out_[4096];
    int outLen_ = sizeof(out_);
};

TEST_F(GArguments, CertificateDrivenDigestFollowsTheKeyType)
{
    // With this switch on and a null digest, the key type of the certificate chooses between the
    // two digests set below. Both differ from the fixture's SHA1, so the header shows which source
    // was used: SHA256 for RSA, SM3 for SM2 and SHA1 for the configured value.
    proc_.m_bP1VerifyParserCert = true;
    proc_.m_strP1VerifyRsaDefDigest = "SHA256";
    proc_.m_strGMDigest = "SM3";
    const std::string rsa = crypto_.CertificateBase64(CryptoResponder::RsaSigner);
    const std::string sm2 = crypto_.CertificateBase64(CryptoResponder::Sm2Signer);
    struct Case {
        const char* name;
        std::function<void(const char* cert, const char* digest)> call;
    };
    const std::vector<Case> cases = {
        {"MOFVerifyDetachedSignEx",
         [&](const char* c, const char* d) { proc_.MOFVerifyDetachedSignEx(c, d, "s", 1, "x", 1, -1, nullptr, nullptr); }},
        {"ebP1SignVerify",
         [&](const char* c, const char* d) { proc_.ebP1SignVerify(c, d, -1, "s", 1, "x", 1, -1, nullptr, nullptr); }},
        {"P1VerifyGEx",
         [&](const char* c, const char* d) { proc_.P1VerifyGEx(c, d, 1, nullptr, "s", 1, "x", 1, -1, nullptr, nullptr); }},
        {"UnionPay_P1VerifyGEx",
         [&](const char* c, const char* d) { proc_.UnionPay_P1VerifyGEx(c, d, -1, nullptr, "s", 1, "x", 1, -1, nullptr, nullptr); }},
        {"UnformatNormalVerify",
         [&](const char* c, const char* d) { proc_.UnformatNormalVerify(c, d, -1, nullptr, "s", 1, "x", 1, -1, nullptr, nullptr); }},
        {"UnionPay_OneDigestSignVGEx",
         [&](const char* c, const char* d) { proc_.UnionPay_OneDigestSignVGEx(c, d, -1, nullptr, "s", 1, "x", 1, -1, nullptr, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(rsa.c_str(), nullptr);
        EXPECT_EQ(Last().Header("digestalg"), "SHA256");
        c.call(sm2.c_str(), nullptr);
        EXPECT_EQ(Last().Header("digestalg"), "SM3");
        // An empty (not null) digest algorithm keeps the configured one; so does a certificate that is no
        // certificate.
        c.call(sm2.c_str(), "");
        EXPECT_EQ(Last().Header("digestalg"), "SHA1");
        c.call("bm90IGEgY2VydA==", nullptr);
        EXPECT_EQ(Last().Header("digestalg"), "SHA1");
    }
    // P1VerifyGEx takes the certificate's digest only in verify mode 1.
    proc_.P1VerifyGEx(sm2.c_str(), nullptr, 2, nullptr, "s", 1, "x", 1, -1, nullptr, nullptr);
    EXPECT_EQ(Last().Header("digestalg"), "SHA1");
    // A digest taken from a certificate holds for that one request; the object's own setting is
    // still SHA1 after all these calls.
    EXPECT_EQ(proc_.m_strDigestAlg, "SHA1");
}

TEST_F(GArguments, CertificateFilesLoseTheirLineEndsInEveryOperation)
{
    // The three files differ only in their line ends and share a tab, so one expected header fits
    // all of them.
    const std::string crlf = File("crlf.pem", "-----BEGIN X-----\r\nAAAA\tBBBB\r\n-----END X-----\r\n");
    const std::string cr = File("cr.pem", "-----BEGIN X-----\rAAAA\tBBBB\r-----END X-----\r");
    const std::string lf = File("lf.pem", "-----BEGIN X-----\nAAAA\tBBBB\n-----END X-----\n");
    const std::string in = File("in.bin", "data");
    struct Row {
        const char* title;
        const char* header;
        std::function<void(const char*)> call;
    };
    const Row rows[] = {
        {"EncryptEnvelopGEx", "certinfo",
         [&](const char* f) { proc_.EncryptEnvelopGEx("ref", f, 3, nullptr, "data", 4, out_, &outLen_); }},
        {"MoreEncryptEnvelopGEx", "certinfo",
         [&](const char* f) { proc_.MoreEncryptEnvelopGEx("ref", f, 3, nullptr, "data", 4, out_, &outLen_); }},
        {"EncryptEnvelopFromFileGEx", "certinfo",
         [&](const char* f) { proc_.EncryptEnvelopFromFileGEx("ref", f, 3, nullptr, in.c_str(), Path("o1").c_str()); }},
        {"P1VerifyGEx", "certinfo",
         [&](const char* f) { proc_.P1VerifyGEx("ref", "SHA1", 4, f, "sig", 3, "data", 4, -1, nullptr, nullptr); }},
        {"UnionPay_P1VerifyGEx", "certinfo",
         [&](const char* f) { proc_.UnionPay_P1VerifyGEx("ref", "SHA1", 4, f, "sig", 3, "data", 4, -1, nullptr, nullptr); }},
        {"PDF_SealFromFileEx", "certinfo",
         [&](const char* f) { proc_.PDF_SealFromFileEx("seal", "c", 4, f, in.c_str(), Path("o.pdf").c_str()); }},
    };
    for (const Row& row : rows) {
        for (const std::string& file : {crlf, cr, lf}) {
            SCOPED_TRACE(std::string(row.title) + " " + file);
            // Clearing before each call lets the count of 1 show that this call sent exactly one
            // request.
            server_.ClearRequests();
            row.call(file.c_str());
            ASSERT_EQ(server_.RequestCount(), 1u);
            // Line ends and the tab are gone, so AAAA and BBBB join, but the blank in "BEGIN X"
            // stays. A line break left in place would end the header early.
            EXPECT_EQ(Last().Header(row.header), "-----BEGIN X-----AAAABBBB-----END X-----");
        }
    }

    // A file mode without a file name: -1, nothing sent, nothing stored.
    server_.ClearRequests();
    // 55 is a marker: it must still be there after the refused calls, which shows that they return
    // their code without storing it.
    proc_.m_lErrCode = 55;
    EXPECT_EQ(proc_.EncryptEnvelopGEx("ref", nullptr, 3, nullptr, "data", 4, out_, &outLen_), -1);
    EXPECT_EQ(proc_.P1VerifyGEx("ref", "SHA1", 4, "", "sig", 3, "data", 4, -1, nullptr, nullptr), -1);
    // The next two calls pass mode -1 and so fall back to this configured mode 3, which reads a
    // file. A null name then gives -1 as with an explicit 3, while a name whose file does not
    // exist gives 3003.
    proc_.m_iencryptEnvelopCertId = 3;
    EXPECT_EQ(proc_.EncryptEnvelopFromFileGEx("ref", nullptr, -1, nullptr, lf.c_str(), Path("o").c_str()), -1);
    EXPECT_EQ(proc_.EncryptEnvelopGEx("ref", Path("missing.pem").c_str(), -1, nullptr, "data", 4, out_, &outLen_),
              3003);
    EXPECT_EQ(server_.RequestCount(), 0u);
    EXPECT_EQ(proc_.m_lErrCode, 55);
}

// The signing certificate travels as "certinfo", the encryption certificate as "signcertinfo".
TEST_F(GArguments, SignAndEnvelopeCertificatePositions)
{
    proc_.EncryptEnvelopeAndSignGEx("ENC-CERT", "SIGN-CERT", 2, nullptr, nullptr, "data", 4, out_, &outLen_);
    const RecordedRequest r = Last();
    EXPECT_EQ(r.Header("businesstype"), "signenvelop");
    const std::string certinfo = r.Header("certinfo");
    const std::string signcertinfo = r.Header("signcertinfo");
    // Either the plain or the Base64 form is accepted, since the test settles which certificate
    // goes in which header and not how it is encoded.
    EXPECT_TRUE(certinfo == "SIGN-CERT" || Decoded(certinfo) == "SIGN-CERT") << certinfo;
    EXPECT_TRUE(signcertinfo == "ENC-CERT" || Decoded(signcertinfo) == "ENC-CERT") << signcertinfo;
}

TEST_F(GArguments, ConfiguredAliasWhenNoReferenceIsGiven)
{
    // Null and empty must act alike. The cast gives both entries the type const char*, without
    // which the list would have no common type.
    for (const char* ref : {static_cast<const char*>(nullptr), ""}) {
        proc_.ApplyTimeStampGEx(ref, 0, nullptr, "data", 4, out_, &outLen_);
        EXPECT_EQ(Decoded(Last().Header("certinfo")), "cfg-alias");
        EXPECT_EQ(Last().Header("tsatype"), "rfc2630");
    }
    proc_.ApplyTimeStampGEx("given", 2, nullptr, "data", 4, out_, &outLen_);
    EXPECT_EQ(Decoded(Last().Header("certinfo")), "given");
    // Type 0 above was sent as rfc2630; type 2 is sent as rfc3161.
    EXPECT_EQ(Last().Header("tsatype"), "rfc3161");
    proc_.Qivo_htmlToPdfByMap(nullptr, File("h.html", "<p/>").c_str(), Path("h.pdf").c_str());
    EXPECT_NE(Last().body.find("<p/>"), std::string::npos);
    // The responder puts its prefix before the page it received, so this content shows that the
    // file holds the server's answer and not a copy of the input.
    EXPECT_EQ(ReadFile(Path("h.pdf")), std::string(CryptoResponder::kDocumentPrefix) + "<p/>");
}

TEST_F(GArguments, SealModesAndCertificateFile)
{
    const std::string in = File("doc.ofd", "ofd body");
    // Modes 0, 1 and 3 each have their own text. Both -1, which takes the object's mode, and the
    // unknown -7 end at the text of mode 0.
    const struct {
        int mode;
        const char* text;
    } modes[] = {{0, "issuerdnandsn"}, {1, "dsCert"}, {3, "certId"}, {-1, "issuerdnandsn"}, {-7, "issuerdnandsn"}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        proc_.OFD_SignGEx("c", nullptr, m.mode, nullptr, in.c_str(), Path("o.ofd").c_str());
        EXPECT_EQ(Last().Header("certmode"), m.text);
    }
    // 5.109's rule: -1 keeps the configured mode.
    proc_.m_iSealCertMode = 3;
    proc_.Qivo_officeSign("c", nullptr, -1, nullptr, in.c_str(), Path("o.doc").c_str());
    EXPECT_EQ(Last().Header("certmode"), "certId");
    proc_.m_iSealCertMode = 0;
    // Mode 4 reads the certificate file in place of the reference; without one: 3001 and no request.
    const std::string certFile = File("seal.cer", "FILECERT");
    proc_.PDF_SealFromFileEx("seal", "c", 4, certFile.c_str(), in.c_str(), Path("o.pdf").c_str());
    EXPECT_EQ(Last().Header("certinfo"), "FILECERT");
    server_.ClearRequests();
    EXPECT_EQ(proc_.PDF_SealFromFileEx("seal", "c", 4, nullptr, in.c_str(), Path("o.pdf").c_str()), 3001);
    // Unlike the envelope and verify operations, which leave the stored code alone when no file is
    // named, this one stores 3001 as well as returning it.
    EXPECT_EQ(proc_.m_lErrCode, 3001);
    EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(GArguments, WordSealWritesTheObjectButMinusOneKeepsItsMode)
{
    const std::string in = File("doc.docx", "word body");
    // The digest and mode of this call stay in the object, where the getters below and the later
    // calls find them.
    proc_.Qivo_WordSignFromFileEx("s", "c", "SM3", 1, nullptr, in.c_str(), Path("o.docx").c_str());
    char text[64] = {0};
    proc_.GetSignAlgorithmEx(text);
    EXPECT_STREQ(text, "SM3");
    // A starting value that differs from the expected 1 shows that the getter really wrote.
    int mode = -9;
    proc_.GetSealCertModeEx(&mode);
    EXPECT_EQ(mode, 1);
    // A null digest and mode -1 change nothing in the object, so mode 1 from the first call still
    // goes out as dsCert.
    proc_.Qivo_WordSignFromFileEx("s", "c", nullptr, -1, nullptr, in.c_str(), Path("o.docx").c_str());
    EXPECT_EQ(proc_.m_iSealCertMode, 1);
    EXPECT_EQ(Last().Header("certmode"), "dsCert");
    proc_.Qivo_officeSign("c", nullptr, -1, nullptr, in.c_str(), Path("o.doc").c_str());
    // This call names no digest, yet sends SM3 rather than the fixture's SHA1: the value comes
    // from the first Word call, and the null in the second did not clear it.
    EXPECT_EQ(Last().Header("digestalg"), "SM3");
}

TEST_F(GArguments, WatermarkListsDestroyBodyAndWebPageHeaders)
{
    const std::string in = File("w.pdf", "pdf body");
    proc_.Qivo_WaterMarkPDFText("w1;w2", "first;second", in.c_str(), Path("w.out").c_str());
    EXPECT_EQ(Last().Header("businesstype"), "watermarkPDFText");
    EXPECT_FALSE(Last().Header("watermarkIds").empty());
    EXPECT_FALSE(Last().Header("contents").empty());
    server_.ClearRequests();
    // Ids and contents are lists split at semicolons that must pair up. Two ids with one text are
    // refused before a request goes out.
    EXPECT_NE(proc_.Qivo_WaterMarkPDFText("w1;w2", "only one", in.c_str(), Path("w.out").c_str()), 0);
    EXPECT_EQ(server_.RequestCount(), 0u);

    proc_.Qivo_destoryCert("cert-7", "SM2");
    // The operation has no content of its own to send, so the body is the single character 1; the
    // seal query below does the same.
    EXPECT_EQ(Last().body, "1");
    EXPECT_EQ(Last().Header("algorithm"), "SM2");

    proc_.Qivo_sealSignForHtml("seal-1", "doc-1", "sign-1", "c", nullptr, 3, nullptr, "data", 4);
    RecordedRequest r = Last();
    EXPECT_EQ(r.Header("documentId"), "doc-1");
    EXPECT_EQ(r.Header("signId"), "sign-1");
    EXPECT_EQ(r.Header("certmode"), "certId");
    EXPECT_EQ(r.Header("digestalg"), "SHA1");
    EXPECT_FALSE(r.Header("sealId").empty());

    // The last argument holds pairs split at semicolons, and each pair is split at its first colon
    // only: "expand:x:y" gives the name expand and the value x:y. The value of k1 travels as plain
    // text, that of expand as Base64.
    proc_.Qivo_handSignForHtml("SM3", "doc-2", "", "data", 4, "t", "k1:v1;expand:x:y");
    r = Last();
    EXPECT_EQ(r.Header("digestalg"), "SM3");
    EXPECT_EQ(r.Header("documentId"), "doc-2");
    EXPECT_EQ(r.Header("k1"), "v1");
    EXPECT_EQ(Decoded(r.Header("expand")), "x:y");

    proc_.Qivo_querySealForHtml(nullptr, "doc-3", out_, &outLen_);
    EXPECT_EQ(Last().body, "1");
    proc_.Qivo_queryseal(3, "c", "data", 4, out_, &outLen_);
    EXPECT_EQ(Last().Header("certmode"), "certId");

    server_.ClearRequests();
    // Both calls pass a length of 0 and end with their own code, 3009 for saving and 3008 for
    // verifying, before any request.
    EXPECT_EQ(proc_.Qivo_saveSealForHtml("SM3", "d", "s", "data", 0), 3009);
    EXPECT_EQ(proc_.Qivo_sealVerifyForHtml("SM3", "d", "s", "", 0), 3008);
    EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(GArguments, FailedFirstStepEndsThePbcPair)
{
    fakeserver::ScriptedReply failure;
    // The client reads the code text as hexadecimal: "10709999" becomes 0x10709999, which is
    // 275814809 in decimal.
    failure.headers = {{"errorcode", "10709999"}, {"errormsg", ""}};
    server_.Script("envelop", failure);
    const std::string in = File("pbc.in", "pbc body");
    EXPECT_EQ(proc_.PBCSignEnvelopeGenstructureGEx("c", "e", nullptr, nullptr, in.c_str(), Path("pbc.out").c_str()),
              0x10709999);
    // The operation normally goes to the server in two steps. One request shows that the second
    // step does not follow a failed envelope, and the server's code is both returned and stored.
    EXPECT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(proc_.m_lErrCode, 0x10709999);
}

TEST_F(GArguments, BlockSizeChoosesTheRequestCode)
{
    const std::string in = File("b.in", "block body");
    // In these rows the request code is the same with blocks off and on, so the token header is
    // what tells the two ways apart.
    const struct {
        std::function<void()> call;
        const char* whole;
        const char* blocks;
        const char* header;
    } cases[] = {
        {[&] { proc_.MOF_DetachSignFromFileGEx("c", "SM3", in.c_str(), Path("b.out").c_str()); }, "mofsign", "mofsign",
         "token"},
        {[&] { proc_.MOF_EncryptEnvelopFromFileGEx("c", nullptr, -1, "SM4", in.c_str(), Path("b.out").c_str()); },
         "mofenvelop", "mofenvelop", "token"},
        {[&] { proc_.P1SignFromFileGEx("c", "SHA1", in.c_str(), 0, 0, Path("b.out").c_str(), nullptr, nullptr); },
         "p1sign", "p1sign", "token"},
    };
    for (const auto& c : cases) {
        proc_.m_iBlockSize = 0;
        c.call();
        EXPECT_EQ(Last().Header("businesstype"), c.whole);
        // The count is checked rather than the value, because a missing header and an empty one
        // would both read as empty text.
        EXPECT_EQ(Last().HeaderCount(c.header), 0u);
        // The value is 1048576 while the file holds ten bytes, so the setting alone chooses the
        // block way; even content that fits in one block takes it.
        proc_.m_iBlockSize = 1 << 20;
        c.call();
        EXPECT_EQ(Last().Header("businesstype"), c.blocks);
        EXPECT_EQ(Last().HeaderCount(c.header), 1u);
    }
}

}  // namespace
