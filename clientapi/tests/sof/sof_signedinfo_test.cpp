// Mode-0 information from openssl time-stamp responses and tokens, cms signed messages and XML signature
// documents of both shapes.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clientapi/tests/sof/sof_fixture.h"

namespace {

using sof_test::Answer;
using sof_test::ReadFile;
using sof_test::Shell;
using sof_test::SofTest;
using sof_test::Trim;
namespace sr = fakeserver::svcreplies;

// Checks the object's getters for time stamps, signed messages and XML signatures against material
// that a shell script makes once for the suite, with expected values mostly read back from the
// same files by the openssl command line. The small wrappers make one getter call, check its
// return code and hand back the text, so that a test line states input, item and answer. A test
// creates its object with MakeObject before it touches sof_: after 0 the input is parsed locally,
// after 1 the request goes to the fake server. The fixture directory is shared by the whole suite,
// so tests only read from it.
std::string FromHex(const std::string& hex)
{
    std::string bytes;
    // The bound i + 1 < size leaves out an odd last digit: "0A1" gives the single byte 0x0A. An
    // empty string gives no bytes.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

class SofSignedInfo : public SofTest {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the final name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/sof-signed-XXXXXX";
        dir_ = mkdtemp(pattern);
        // Without the variable the script is looked up below the current directory, so the test
        // must then be started from the source root.
        const char* src = std::getenv("SUITE_SOURCE_DIR");
        const std::string script = std::string(src ? src : ".") + "/clientapi/tests/codec/make_pkcs7_fixtures.sh";
        int rc = 0;
        Shell("sh '" + script + "' '" + dir_ + "'", &rc);
        ASSERT_EQ(rc, 0) << "see " << dir_ << "/fixtures.log";
    }
    static void TearDownTestSuite() { Shell("rm -rf '" + dir_ + "'"); }

    static std::string File(const std::string& name) { return ReadFile(dir_ + "/" + name); }
    static std::string B64(const std::string& name) { return sr::Base64(File(name)); }
    // The value of the last asn1parse line of a file that contains marker: the text after the last
    // colon, hex dumps as bytes.
    static std::string Parsed(const std::string& name, const std::string& marker)
    {
        std::istringstream lines(Shell("openssl asn1parse -inform DER -in '" + dir_ + "/" + name + "'"));
        std::string line;
        std::string value;
        // Later matches overwrite earlier ones, so the last one wins. In a SignedData the
        // SignerInfo follows the certificates, which makes its time and its signature the last of
        // their kind. On a line without a colon npos + 1 wraps to 0 and the whole line is taken.
        while (std::getline(lines, line))
            if (line.find(marker) != std::string::npos)
                value = line.substr(line.rfind(':') + 1);
        return value;
    }
    // The marker must repeat the column padding that asn1parse prints, or nothing matches and the
    // result is empty.
    static std::string SignatureOf(const std::string& name) { return FromHex(Parsed(name, "OCTET STRING      [HEX DUMP]")); }

    // Uses EXPECT, so a wrong code is reported with its item and the test goes on with whatever
    // text came back.
    std::string Ts(const std::string& token, int item, int rc = 0)
    {
        Answer answer;
        EXPECT_EQ(sof_->SOF_GetTimeStampInfoGEx(token.c_str(), item, &answer.text, &answer.len), rc) << item;
        return answer.Str();
    }
    std::string Msg(const std::string& message, short item, int rc = 0)
    {
        Answer answer;
        EXPECT_EQ(sof_->SOF_GetInfoFromSignedMessageGEx(message.c_str(), item, &answer.text, &answer.len), rc) << item;
        return answer.Str();
    }

    // Static because the suite set-up and the file helpers are static and run without a fixture
    // object.
    static std::string dir_;
};

std::string SofSignedInfo::dir_;

// A response wraps a token, so both files must give the values that openssl reads from the token
// alone.
TEST_F(SofSignedInfo, ResponsesAndTokensAnswerAlike)
{
    MakeObject(0);
    // UTCTIME has a two-digit year and the getter answers with four: 250131120000Z becomes
    // 20250131120000Z.
    const std::string signingTime = "20" + Parsed("full.tst", "UTCTIME");
    for (const char* name : {"full.tsr", "full.tst"}) {
        SCOPED_TRACE(name);
        // Line breaks in the Base64 text are skipped.
        std::string text = B64(name);
        // The text must have at least 64 characters here, since insert throws beyond the end.
        text.insert(64, "\r\n");
        EXPECT_EQ(Ts(text, 1), signingTime);
        EXPECT_EQ(Ts(text, 2), sr::Base64(SignatureOf("full.tst")));
        EXPECT_EQ(Ts(text, 3), sr::Base64(File("tsa.der")));
        EXPECT_EQ(Ts(text, 4), "");
        EXPECT_EQ(sof_->m_iGFlag, 1);
    }
    // A token without certificates is no error: Ts still expects code 0, with empty text.
    EXPECT_EQ(Ts(B64("bare.tst"), 3), "");
    EXPECT_EQ(Ts(B64("bare.tsr"), 2), Ts(B64("bare.tst"), 2));
    EXPECT_EQ(server_.RequestCount(), 0u);
}

// Tells a null answer from an empty one, since both can come with the same code. The inputs are
// small DER values: 30 05 30 03 02 01 02 is a SEQUENCE of 5 bytes around a SEQUENCE of 3 that
// holds INTEGER 2, the status for a rejection.
TEST_F(SofSignedInfo, TimeStampInputThatIsNoTokenOrResponse)
{
    MakeObject(0);
    Answer answer;
    // The first byte is not a SEQUENCE: no answer.
    EXPECT_EQ(sof_->SOF_GetTimeStampInfoGEx(sr::Base64("\x31\x03\x02\x01\x00").c_str(), 1, &answer.text, &answer.len),
              static_cast<int>(0xE00000A7u));
    EXPECT_EQ(answer.text, nullptr);
    // An inner element that is neither an identifier nor a SEQUENCE: an empty answer.
    EXPECT_EQ(sof_->SOF_GetTimeStampInfoGEx(sr::Base64(std::string("\x30\x03\x02\x01\x00", 5)).c_str(), 1,
                                            &answer.text, &answer.len),
              static_cast<int>(0xE00000A7u));
    ASSERT_NE(answer.text, nullptr);
    EXPECT_EQ(answer.len, 0);
    // The null check at the end is about the failing calls below, so the empty answer must be gone
    // first.
    answer.Reset();
    // A rejected response, truncated input and empty input.
    EXPECT_EQ(sof_->SOF_GetTimeStampInfoGEx(sr::Base64(std::string("\x30\x05\x30\x03\x02\x01\x02", 7)).c_str(), 1,
                                            &answer.text, &answer.len),
              0x4000000);
    const std::string tsr = File("full.tsr");
    // With 40 bytes cut off, the outer length runs past the end of the data. Just a failure is
    // required, not a particular code.
    EXPECT_NE(sof_->SOF_GetTimeStampInfoGEx(sr::Base64(tsr.substr(0, tsr.size() - 40)).c_str(), 1, &answer.text,
                                            &answer.len),
              0);
    EXPECT_NE(sof_->SOF_GetTimeStampInfoGEx("", 1, &answer.text, &answer.len), 0);
    EXPECT_NE(sof_->SOF_GetTimeStampInfoGEx(nullptr, 1, &answer.text, &answer.len), 0);
    EXPECT_EQ(answer.text, nullptr);
}

TEST_F(SofSignedInfo, SignedMessagesAnswerAsOpensslReadsThem)
{
    MakeObject(0);
    // -noverify skips the check of the signer's certificate, -binary keeps the content free of
    // line-end conversion, and the redirection keeps status text out of the captured output.
    const std::string content = Shell("openssl cms -verify -noverify -binary -inform DER -in '" + dir_ +
                                      "/attached.p7' -out /dev/stdout 2>/dev/null");
    ASSERT_EQ(content, "hello time stamp");
    EXPECT_EQ(Msg(B64("attached.p7"), 1), content);
    EXPECT_EQ(Msg(B64("attached.p7"), 2), sr::Base64(File("signer.der")));
    EXPECT_EQ(Msg(B64("attached.p7"), 3), sr::Base64(SignatureOf("attached.p7")));
    EXPECT_EQ(Msg(B64("attached.p7"), 4), "");
    // The export passes the low 16 bits: 65537 arrives as 1.
    EXPECT_EQ(Msg(B64("attached.p7"), static_cast<short>(65537)), content);
    // Called without Msg because the length matters too: a detached message succeeds with length
    // 0.
    Answer detached;
    EXPECT_EQ(sof_->SOF_GetInfoFromSignedMessageGEx(B64("detached.p7").c_str(), 1, &detached.text, &detached.len), 0);
    EXPECT_EQ(detached.len, 0);
    EXPECT_EQ(Msg(B64("detached.p7"), 3), sr::Base64(SignatureOf("detached.p7")));
    // Total size plus containment proves that both certificates are there and nothing else,
    // without fixing their order.
    const std::string both = sr::Unbase64(Msg(B64("twocerts.p7"), 2));
    const std::string ca = Shell("openssl x509 -in '" + dir_ + "/ca.crt' -outform DER");
    EXPECT_EQ(both.size(), File("signer.der").size() + ca.size());
    EXPECT_NE(both.find(File("signer.der")), std::string::npos);
    EXPECT_NE(both.find(ca), std::string::npos);
    EXPECT_EQ(sof_->m_iGFlag, 0);
}

// Messages with signed attributes, as openssl cms and smime sign by default: each item comes from the
// SignerInfo as without attributes, and the handle goes on answering.
TEST_F(SofSignedInfo, SignedMessagesWithSignedAttributesAreRead)
{
    MakeObject(0);
    const std::string ca = Shell("openssl x509 -in '" + dir_ + "/ca.crt' -outform DER");
    // An empty content marks a detached message. The certs string is compared by size only, so the
    // order in which it is joined does not matter.
    struct Row {
        const char* file;
        std::string content;
        std::string certs;
    };
    const Row rows[] = {
        {"withattrs.p7", "hello time stamp", File("signer.der") + ca},
        {"smime.p7", "hello time stamp", File("signer.der")},
        {"detachedattrs.p7", "", File("signer.der")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string asOpenssl = Shell("openssl cms -verify -noverify -binary -inform DER -in '" + dir_ + "/" +
                                            row.file + "' -out /dev/stdout 2>/dev/null");
        // For a detached message openssl has no content to print, so this cross-check is left out
        // there.
        if (!row.content.empty())
            EXPECT_EQ(asOpenssl, row.content);
        EXPECT_EQ(Msg(B64(row.file), 1), row.content);
        const std::string certs = sr::Unbase64(Msg(B64(row.file), 2));
        EXPECT_EQ(certs.size(), row.certs.size());
        EXPECT_NE(certs.find(File("signer.der")), std::string::npos);
        // Signed attributes bring a message digest, which is an OCTET STRING too. It stands before
        // the signature, so taking the last match still finds the signature.
        EXPECT_EQ(Msg(B64(row.file), 3), sr::Base64(SignatureOf(row.file)));
        // A code left here would make the next signed-message call refuse with 3001.
        EXPECT_EQ(sof_->m_lErrCode, 0);
    }
    // A message without attributes still reads after them.
    EXPECT_EQ(Msg(B64("attached.p7"), 1), "hello time stamp");
}

// The error code stays set on the object: after one failure even good input gets 3001 until the
// field is cleared.
TEST_F(SofSignedInfo, SignedMessageRefusesAfterAFailure)
{
    MakeObject(0);
    Answer answer;
    EXPECT_NE(sof_->SOF_GetInfoFromSignedMessageGEx(sr::Base64("garbage").c_str(), 1, &answer.text, &answer.len), 0);
    EXPECT_EQ(answer.text, nullptr);
    // The marker value shows that a refused call does not write the length.
    answer.len = 42;
    EXPECT_EQ(sof_->SOF_GetInfoFromSignedMessageGEx(B64("attached.p7").c_str(), 1, &answer.text, &answer.len), 3001);
    EXPECT_EQ(answer.text, nullptr);
    EXPECT_EQ(answer.len, 42);
    sof_->m_lErrCode = 0;
    EXPECT_EQ(sof_->SOF_GetInfoFromSignedMessageGEx(B64("attached.p7").c_str(), 1, &answer.text, &answer.len), 0);
    answer.Reset();
    EXPECT_NE(sof_->SOF_GetInfoFromSignedMessageGEx(nullptr, 1, &answer.text, &answer.len), 0);
    EXPECT_EQ(answer.text, nullptr);
}

// Here the signature sits inside the signed document. Its values are returned as text and not
// verified, so they need not fit the content.
const char kEnveloped[] =
    "<SalesData><Order id=\"7\">tea &amp; cups</Order>\n  <Total>12</Total>"
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
    "<Reference URI=\"\"><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
    "<DigestValue>qZk+NkcGgWq6PiVxeFDCbJzQ2J0=</DigestValue></Reference></SignedInfo>"
    "<SignatureValue>AAECAw==</SignatureValue><KeyInfo><X509Data><X509Certificate>MIIBxx</X509Certificate>"
    "</X509Data></KeyInfo></Signature></SalesData>";

// Here the signature is the root and carries the data in Object. DigestMethod has no Algorithm and
// KeyInfo is absent, which gives an empty answer for item 6 but an error for item 4.
const char kEnveloping[] =
    "<Signature><SignedInfo><SignatureMethod Algorithm=\"sm2-sm3\"/><Reference><DigestMethod/>"
    "<DigestValue>ZGln</DigestValue></Reference></SignedInfo><SignatureValue>c2ln</SignatureValue>"
    "<Object><SalesData>1</SalesData></Object></Signature>";

TEST_F(SofSignedInfo, XmlSignatureItemsOfBothShapes)
{
    MakeObject(0);
    struct Case {
        const char* xml;
        short item;
        int rc;
        std::string answer;
    };
    // The children of SalesData in front of the signature, as raw text: the entity stays &amp; and
    // the line break is kept.
    const std::string inner = "<Order id=\"7\">tea &amp; cups</Order>\n  <Total>12</Total>";
    const std::vector<Case> cases = {
        {kEnveloped, 1, 0, inner},
        {kEnveloped, 2, 0, "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
        {kEnveloped, 3, 0, "AAECAw=="},
        {kEnveloped, 4, 0, "MIIBxx"},
        {kEnveloped, 5, 0, "http://www.w3.org/2000/09/xmldsig#rsa-sha1"},
        {kEnveloped, 6, 0, "http://www.w3.org/2000/09/xmldsig#sha1"},
        {kEnveloped, 7, 0, ""},
        {kEnveloping, 1, 0, "1"},
        {kEnveloping, 2, 0, "ZGln"},
        {kEnveloping, 5, 0, "sm2-sm3"},
        {kEnveloping, 6, 0, ""},   // DigestMethod without Algorithm
        {kEnveloping, 4, 1, ""},   // no KeyInfo
        {"<Signature><SignedInfo/><Object><SalesData>x</SalesData></Object></Signature>", 1, 1, ""},
        {"<SalesData><a/><Signature><SignedInfo><Reference/></SignedInfo></Signature></SalesData>", 6, 1, ""},
        {"<SalesData><a/><ds:Signature xmlns:ds=\"x\"/></SalesData>", 2, 1, ""},
        {"<Signature><SignedInfo/></Signature>", 2, 1, ""},
        {"<Signature><Object/></Signature>", 2, 1, ""},
        {"<Other><Signature/></Other>", 2, 1, ""},
        {"<SalesData><Signature>", 2, 1, ""},
        {"not xml at all", 1, 1, ""},
        {"", 1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.xml) + " item " + std::to_string(c.item));
        char out[512] = {};
        // Goes in as the capacity and comes back as the length, so it is set anew for each case.
        int outLen = sizeof(out);
        EXPECT_EQ(sof_->SOF_GetXMLSignatureInfo(c.xml, c.item, out, &outLen), c.rc);
        EXPECT_EQ(sof_->m_lErrCode, c.rc);
        if (c.rc == 0)
            EXPECT_EQ(std::string(out, static_cast<size_t>(outLen)), c.answer);
        EXPECT_EQ(sof_->m_iGFlag, 1);
    }
    // Both the input and the length pointer are null, and the code is the one for bad input, not
    // the 3001 that a missing length pointer gets below.
    EXPECT_EQ(sof_->SOF_GetXMLSignatureInfo(nullptr, 1, nullptr, nullptr), 1);
    // The capacity is read: a null buffer asks for the length, a short one gets 3106 and the length.
    int outLen = 0;
    // Succeeds right after a failed call, so this getter does not refuse after an error as the
    // signed-message getter does.
    EXPECT_EQ(sof_->SOF_GetXMLSignatureInfo(kEnveloped, 3, nullptr, &outLen), 0);
    EXPECT_EQ(outLen, 8);
    char small[4] = {'-', '-', '-', '-'};
    outLen = sizeof(small);
    EXPECT_EQ(sof_->SOF_GetXMLSignatureInfo(kEnveloped, 3, small, &outLen), 3106);
    EXPECT_EQ(outLen, 8);
    // The dash shows that a buffer that is too short is not partly filled.
    EXPECT_EQ(small[0], '-');
    EXPECT_EQ(sof_->SOF_GetXMLSignatureInfo(kEnveloped, 3, small, nullptr), 3001);
    EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(SofSignedInfo, ModeOneAsksTheServer)
{
    MakeObject(1);
    // Starts at 1 so that the 0 expected at the end proves that a call changed it.
    sof_->m_iGFlag = 1;
    char out[64] = {};
    int outLen = sizeof(out);
    sof_->SOF_GetXMLSignatureInfo(kEnveloping, 2, out, &outLen);
    EXPECT_EQ(Last().key, "WSparseXMLSign");
    EXPECT_NE(Last().body.find(sr::Base64(kEnveloping)), std::string::npos);
    char* answer = out;
    // The XML call may have changed the length, so the capacity is given again.
    outLen = sizeof(out);
    sof_->SOF_GetTimeStampInfoGEx("TOKEN-TEXT", 2, &answer, &outLen);
    EXPECT_EQ(Last().key, "WSparseTimeStamp");
    EXPECT_EQ(sof_->m_strRequestCert, "TOKEN-TEXT");
    EXPECT_EQ(sof_->m_iGFlag, 0);
}

}  // namespace
