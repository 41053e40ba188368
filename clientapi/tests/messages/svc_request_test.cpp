// Service-identifier requests, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "clientapi/codec/messages/CQivoSocketXML.h"

namespace {

// Opens every expected body. DSignContext follows it with no line break, and the comparison is
// byte for byte, so an extra newline here would change both the text and the expected
// Content-Length.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>";

// Result block that ends most of the signing bodies. Each case appends it by hand, because
// SignBody doesn't: codes 23, 27, 34 and 40 are expected without any result block, and code 31 has
// its own variant.
const std::string kSignResult =
    "<RequestRtnContent><DSBaseInfo><Item name=\"digestalg\"/><Item name=\"digestdata\"/>"
    "<Item name=\"plaindata\"/><Item name=\"dscert\"/></DSBaseInfo><DSCertBaseInfo><Item name=\"version\"/>"
    "<Item name=\"issuerdn\"/><Item name=\"subjectdn\"/><Item name=\"serialnumber\"/></DSCertBaseInfo>"
    "<DSCertExtInfo><Item name=\"certdigest\"/></DSCertExtInfo><TSACertBaseInfo><Item name=\"issuerdn\"/>"
    "<Item name=\"subjectdn\"/><Item name=\"serialnumber\"/><Item name=\"signedTime\"/>"
    "<Item name=\"signedTSA\"/></TSACertBaseInfo></RequestRtnContent>";

// Differs from kSignResult in three places: DSCertBaseInfo gains notbefore and notafter, the
// DSCertExtInfo block is gone, and the time-stamp block ends with signedtimebyms.
const std::string kSignResult31 =
    "<RequestRtnContent><DSBaseInfo><Item name=\"digestalg\"/><Item name=\"digestdata\"/>"
    "<Item name=\"plaindata\"/><Item name=\"dscert\"/></DSBaseInfo><DSCertBaseInfo><Item name=\"version\"/>"
    "<Item name=\"issuerdn\"/><Item name=\"subjectdn\"/><Item name=\"serialnumber\"/><Item name=\"notbefore\"/>"
    "<Item name=\"notafter\"/></DSCertBaseInfo><TSACertBaseInfo><Item name=\"issuerdn\"/>"
    "<Item name=\"subjectdn\"/><Item name=\"serialnumber\"/><Item name=\"signedTime\"/>"
    "<Item name=\"signedTSA\"/><Item name=\"signedtimebyms\"/></TSACertBaseInfo></RequestRtnContent>";

// Like kSignResult, but DSCertBaseInfo also asks for certdigest, which then appears a second time
// under DSCertExtInfo. VerifyBody appends this block itself, so the verify cases must not add it.
const std::string kVerifyResult =
    "<RequestRtnContent><DSBaseInfo><Item name=\"digestalg\"/><Item name=\"digestdata\"/>"
    "<Item name=\"plaindata\"/><Item name=\"dscert\"/></DSBaseInfo><DSCertBaseInfo><Item name=\"version\"/>"
    "<Item name=\"issuerdn\"/><Item name=\"subjectdn\"/><Item name=\"serialnumber\"/><Item name=\"certdigest\"/>"
    "</DSCertBaseInfo><DSCertExtInfo><Item name=\"certdigest\"/></DSCertExtInfo><TSACertBaseInfo>"
    "<Item name=\"issuerdn\"/><Item name=\"subjectdn\"/><Item name=\"serialnumber\"/><Item name=\"signedTime\"/>"
    "<Item name=\"signedTSA\"/></TSACertBaseInfo></RequestRtnContent>";

// Frames a body as the complete expected request. Content-Length is computed from the body in
// bytes, so editing a golden body needs no change here. Host and port are fixed, so a record
// compared through this helper has to carry signer.local and 8000.
std::string Message(const std::string& uri, const std::string& body)
{
    return "POST " + uri +
           " HTTP/1.1\r\nAccept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\nHost: signer.local:8000"
           "\r\nConnection: Keep-Alive\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The space before the equals sign in "Version =" belongs to the expected bytes of signing
// requests; VerifyBody has none. Tidying either one breaks the comparison. The caller passes the
// result block as the tail of inner, where the service has one.
std::string SignBody(const char* version, const char* svcid, const std::string& inner)
{
    return kDecl + "<DSignContext Version =\"" + version + "\"><Request svcid=\"" + svcid + "\">" + inner +
           "</Request></DSignContext>";
}

// Here "Version=" has no space, unlike in SignBody, and the verify result block is added after
// inner for every service.
std::string VerifyBody(const char* version, const char* svcid, const std::string& inner)
{
    return kDecl + "<DSignContext Version=\"" + version + "\"><Request svcid=\"" + svcid + "\">" + inner +
           kVerifyResult + "</Request></DSignContext>";
}

// Fills the fields the signing cases share. The record only borrows data, so the text must outlive
// it; the string literals used here do. The size comes from strlen, so a payload with a zero byte
// can't be passed this way.
SignRequestInfo SignRecord(int code, const char* data)
{
    SignRequestInfo r;
    r.iRequestType = code;
    r.strUri = "/DSign";
    r.strHost = "signer.local";
    r.strPort = "8000";
    r.pbData = reinterpret_cast<const BYTE*>(data);
    r.lDataSize = static_cast<int>(std::strlen(data));
    r.strDigestAlg = "SHA1";
    return r;
}

// Copies by the buffer's own length instead of stopping at the first zero byte, so a stray zero or
// extra bytes at the end show up as a mismatch.
std::string Built(const MessageBuffer& buffer)
{
    return std::string(buffer.Get(), buffer.Length());
}

// One signing request and its expected body. The setup function runs after SignRecord, so it can
// add fields or override the shared defaults, as code 5 does when it replaces SHA1 with SM3. The
// body holds XML alone; the loop puts the HTTP head in front.
struct SignCase {
    const char* name;
    std::function<void(SignRequestInfo&)> setup;
    int code;
    const char* data;
    std::string body;
};

}  // namespace

// Pins the exact request for each listed signing code. The code picks the service name, the
// version, the elements and whether the payload is encoded, so a change in any of these fails
// here.
TEST(SvcRequest, SignCodesGolden)
{
    // Payloads normally travel in Base64: "abc" becomes YWJj and "ab" becomes YWI=. Codes 50 and
    // 27 are the exceptions here and send the caller's bytes unchanged. The first and third cases
    // set the same certificate reference: code 0 puts it into ApplyID because strParam is unset,
    // while code 31 leaves ApplyID empty.
    const SignCase cases[] = {
        {"code 0, certificate reference stands in", [](SignRequestInfo& r) { r.strCertRef = "ref1"; }, 0, "abc",
         SignBody("1.0", "doDSign",
                  "<ApplyID>ref1</ApplyID><PlainData type=\"0\">YWJj</PlainData><DSignMode>0</DSignMode>"
                  "<DSDigestALG>SHA1</DSDigestALG>" + kSignResult)},
        {"code 0 without data", [](SignRequestInfo& r) { r.strParam = "a1"; }, 0, "",
         SignBody("1.0", "doDSign",
                  "<ApplyID>a1</ApplyID><PlainData type=\"0\"></PlainData><DSignMode>0</DSignMode>"
                  "<DSDigestALG>SHA1</DSDigestALG>" + kSignResult)},
        {"code 31 empty ApplyID", [](SignRequestInfo& r) { r.strCertRef = "ref1"; }, 31, "ab",
         SignBody("1.0", "doDSign",
                  "<ApplyID></ApplyID><PlainData type=\"4\">YWI=</PlainData><DSignMode>3</DSignMode>"
                  "<DSDigestALG>SHA1</DSDigestALG>" + kSignResult31)},
        {"code 50 raw payload", [](SignRequestInfo& r) { r.strParam = "a1"; }, 50, "HASH",
         SignBody("1.0", "doDSign",
                  "<ApplyID>a1</ApplyID><PlainData type=\"1\">HASH</PlainData><DSignMode>1</DSignMode>"
                  "<DSDigestALG>SHA1</DSDigestALG>" + kSignResult)},
        {"code 3 alias pieces", [](SignRequestInfo& r) {
             // Pieces are separated by ";-;", so this text yields three alias elements. In certId
             // mode they are written as they stand.
             r.strParam = "A;-;B;-;C"; r.strEnvCertMode = "certId"; r.strDataType = "default";
             r.strEnvSymmAlg = "SM4"; }, 3, "x",
         SignBody("2.0", "doEnvelop",
                  "<PlainData type=\"default\">eA==</PlainData><CertAlias encryptEnvelopCertId=\"certId\">"
                  "<alias>A</alias><alias>B</alias><alias>C</alias></CertAlias><EncAlg>SM4</EncAlg>" + kSignResult)},
        {"code 3 alias pieces in Base64", [](SignRequestInfo& r) {
             // With issuerDNAndSN each piece is encoded on its own after the split: A gives QQ==
             // and B gives Qg==. Encoding the whole text first would hide the separators.
             r.strParam = "A;-;B"; r.strEnvCertMode = "issuerDNAndSN"; r.strDataType = "default";
             r.strEnvSymmAlg = "DES3"; }, 3, "",
         SignBody("2.0", "doEnvelop",
                  "<PlainData type=\"default\"></PlainData><CertAlias encryptEnvelopCertId=\"issuerDNAndSN\">"
                  "<alias>QQ==</alias><alias>Qg==</alias></CertAlias><EncAlg>DES3</EncAlg>" + kSignResult)},
        {"code 4 single name stays bare", [](SignRequestInfo& r) {
             // A name without separators becomes the direct text of CertAlias, with no alias child
             // and no mode attribute. The data type is left unset, and the expected type is then
             // 0.
             r.strCertAlias = "only"; r.strEnvSymmAlg = "DES3"; }, 4, "",
         SignBody("2.0", "doSignEnvelop",
                  "<PlainData type=\"0\"></PlainData><CertAlias>only</CertAlias><EncAlg>DES3</EncAlg>" +
                      kSignResult)},
        {"code 5 time stamp", [](SignRequestInfo& r) { r.strDataType = "rfc3161"; r.strDigestAlg = "SM3"; }, 5,
         "abc",
         SignBody("1.0", "doTsa",
                  "<PlainData type=\"rfc3161\">YWJj</PlainData><DSDigestALG>SM3</DSDigestALG>" + kSignResult)},
        {"code 6 time-stamp fetch", [](SignRequestInfo& r) { r.strTsaSid = "SID42"; }, 6, "",
         SignBody("1.0", "getTsa", "<Data type=\"sid\">SID42</Data>" + kSignResult)},
        {"code 8 key id", [](SignRequestInfo& r) { r.strKeyMode = "keyid"; r.strKeyInfo = "k7"; }, 8, "abc",
         SignBody("1.0", "doSymEncrypt", "<PlainData>YWJj</PlainData><KeyID>k7</KeyID>" + kSignResult)},
        {"code 8 key content", [](SignRequestInfo& r) {
             // Key content is encoded, so "key" becomes a2V5, and the element names algorithm and
             // mode. The keyid case above sends a bare identifier without attributes.
             r.strKeyMode = "keycontent"; r.strKeyInfo = "key"; r.strSymmAlg = "SM4"; r.strEncryptMode = "CBC"; },
         8, "abc",
         SignBody("1.0", "doSymEncrypt",
                  "<PlainData>YWJj</PlainData><KeyID encAlg=\"SM4\" encryptMode=\"CBC\">a2V5</KeyID>" + kSignResult)},
        {"code 39 key", [](SignRequestInfo& r) {
             // Only the certificate reference is set, and it supplies the key. The bounds test
             // below passes the key for the same code in strParam.
             r.strCertRef = "key"; r.strSymmAlg = "SM4"; r.strEncryptMode = "ECB"; }, 39, "abc",
         SignBody("1.0", "doSymEncrypt",
                  "<PlainData>YWJj</PlainData><KeyID encAlg=\"SM4\" encryptMode=\"ECB\">a2V5</KeyID>" + kSignResult)},
        {"code 12 web service", [](SignRequestInfo&) {}, 12, "",
         SignBody("1.0", "WSqueryCTLAltNames", kSignResult)},
        {"code 20 certificate info", [](SignRequestInfo& r) { r.strRequestCert = "MIIC"; r.strParam = "2"; }, 20,
         "",
         SignBody("1.0", "WSgetCertInfo",
                  "<ParaInfo><Base64EncodeCert>MIIC</Base64EncodeCert><Type>2</Type></ParaInfo>" + kSignResult)},
        {"code 23 has no result block", [](SignRequestInfo& r) { r.strParam = "key"; }, 23, "abc",
         SignBody("1.0", "WSdoSymEncrypt", "<PlainData>YWJj</PlainData><Key>a2V5</Key>")},
        {"code 34 decrypt", [](SignRequestInfo& r) { r.strParam = "key"; r.strRequestCert = "Q0lQ"; }, 34, "",
         SignBody("1.0", "WSdoSymDecrypt", "<EncryptedData>Q0lQ</EncryptedData><Key>a2V5</Key>")},
        {"code 27 raw with alias as type", [](SignRequestInfo& r) { r.strCertAlias = "1"; }, 27, "MIIP7",
         SignBody("1.0", "WSgetP7SignDataInfo",
                  "<ParaInfo><Pkcs7SignData>MIIP7</Pkcs7SignData><Type>1</Type></ParaInfo>")},
        {"code 40 digest", [](SignRequestInfo& r) { r.strHashAlg = "SM3"; }, 40, "abc",
         SignBody("2.0", "doDigest",
                  "<ParaInfo><PlainText>YWJj</PlainText><DigestALG>SM3</DigestALG></ParaInfo>")},
    };
    // One builder serves all cases in turn, so anything carried over from an earlier request would
    // spoil a later comparison.
    CQivoSocketXML xml;
    for (const SignCase& c : cases) {
        SCOPED_TRACE(c.name);
        SignRequestInfo r = SignRecord(c.code, c.data);
        c.setup(r);
        MessageBuffer out;
        // A failed ASSERT leaves the whole test, so the cases after a refused one don't run.
        ASSERT_EQ(xml.BuildRequest_Sign(r, out), 0);
        EXPECT_EQ(Built(out), Message("/DSign", c.body));
        // Holds only if the text has no zero byte inside and a terminator directly after the
        // counted bytes, which lets the message be used as a C string too.
        EXPECT_EQ(std::strlen(out.Get()), out.Length());
    }
}

// Signing and verifying accept different sets of codes. Code 32 is refused for signing but builds
// a verify request, while 6, 31 and 40 build signing requests and are refused for verifying. A
// refused signing request must also leave the output empty.
TEST(SvcRequest, UnhandledCodesGive3001)
{
    CQivoSocketXML xml;
    for (int code : {-1, 32, 35, 41, 44, 49, 51, 124}) {
        SignRequestInfo r = SignRecord(code, "abc");
        MessageBuffer out;
        EXPECT_EQ(xml.BuildRequest_Sign(r, out), 3001) << code;
        EXPECT_TRUE(out.Empty());
    }
    for (int code : {6, 10, 31, 33, 40, 42, 44, 51}) {
        VerifyRequestInfo v;
        v.iRequestType = code;
        MessageBuffer out;
        EXPECT_EQ(xml.BuildRequest_VerifySign(v, out), 3001) << code;
    }
}

// Verify requests carry two inputs: the plain data, which is encoded, and the signature text,
// which is inserted as it is. Each service picks what it needs from them.
TEST(SvcRequest, VerifyCodesGolden)
{
    struct Case {
        int code;
        const char* data;
        const char* sign;
        std::function<void(VerifyRequestInfo&)> setup;
        std::string body;
    };
    // Code 2 drops the caller's data: "ignored" goes in and PlainData stays empty. For code 5 the
    // time-stamp type is mapped to text, where 2 gives rfc3161 and 3 gives an empty attribute.
    // Code 39 encodes the key "key" as a2V5 but sends the ciphertext unchanged.
    const Case cases[] = {
        {1, "abc", "SIG", [](VerifyRequestInfo&) {},
         VerifyBody("1.0", "verifyDSign",
                    "<PlainData>YWJj</PlainData><DSignData verifyMode=\"0\">SIG</DSignData>")},
        {2, "ignored", "P7", [](VerifyRequestInfo&) {},
         VerifyBody("1.0", "verifyDSign", "<PlainData></PlainData><DSignData verifyMode=\"0\">P7</DSignData>")},
        {3, "", "ENV", [](VerifyRequestInfo&) {},
         VerifyBody("2.0", "verifyEnvelop", "<EnvelopData>ENV</EnvelopData>")},
        {5, "", "TST", [](VerifyRequestInfo& v) { v.iTsaType = 3; },
         VerifyBody("1.0", "verifyTsa", "<TsaData type=\"\">TST</TsaData>")},
        {5, "", "TST", [](VerifyRequestInfo& v) { v.iTsaType = 2; },
         VerifyBody("1.0", "verifyTsa", "<TsaData type=\"rfc3161\">TST</TsaData>")},
        {9, "ab", "S", [](VerifyRequestInfo& v) { v.strCertMode = "CertId"; v.strCertInfo = "c1"; v.strDigestAlg = "SM3"; },
         VerifyBody("1.0", "verifyDSign",
                    "<PlainData>YWI=</PlainData><DSignData verifyMode=\"3\">S</DSignData>"
                    "<VerifySignCertIssuerAndSN paramType=\"CertId\">c1</VerifySignCertIssuerAndSN>"
                    "<DSDigestALG>SM3</DSDigestALG>")},
        {32, "abc", "X", [](VerifyRequestInfo&) {},
         VerifyBody("1.0", "verifyDSign", "<DSignData verifyMode=\"4\">YWJj</DSignData>X")},
        {39, "", "CIPH", [](VerifyRequestInfo& v) { v.strCertInfo = "key"; v.strSymmAlg = "SM4"; v.strEncryptMode = "CBC"; },
         VerifyBody("1.0", "doSymDecrypt",
                    "<EncryptedData>CIPH</EncryptedData><KeyID encAlg=\"SM4\" encryptMode=\"CBC\">a2V5</KeyID>")},
    };
    CQivoSocketXML xml;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        VerifyRequestInfo v;
        v.iRequestType = c.code;
        v.strUri = "/DSign";
        v.strHost = "signer.local";
        v.strPort = "8000";
        // Both pointers borrow from the literals in the table, which outlive the record.
        v.pbData = reinterpret_cast<const BYTE*>(c.data);
        v.lDataSize = static_cast<int>(std::strlen(c.data));
        v.pbSignData = reinterpret_cast<const BYTE*>(c.sign);
        v.lSignDataSize = static_cast<int>(std::strlen(c.sign));
        // Runs last so that a case can replace any field filled above.
        c.setup(v);
        MessageBuffer out;
        ASSERT_EQ(xml.BuildRequest_VerifySign(v, out), 0);
        EXPECT_EQ(Built(out), Message("/DSign", c.body));
    }
}

// These builders take plain arguments instead of a record and put them into the XML without
// encoding or a result block. All calls share one output buffer, and since the whole buffer is
// compared, each build has to replace the previous message completely.
TEST(SvcRequest, TextArgumentBuildersGolden)
{
    CQivoSocketXML xml;
    auto body = [](const char* svcid, const std::string& inner) {
        return kDecl + "<DSignContext Version =\"1.0\"><Request svcid=\"" + svcid + "\">" + inner +
               "</Request></DSignContext>";
    };
    MessageBuffer out;
    ASSERT_EQ(xml.BuildRequest_WSsetCTL("/ws", "signer.local", "8000", "trust1", "Q1RM", out), 0);
    EXPECT_EQ(Built(out), Message("/ws", body("WSsetCTL", "<ctlAltName>trust1</ctlAltName><ctlContent>Q1RM</ctlContent>")));
    // The same service as signing code 12, but that route adds the result block and this one sends
    // an empty Request.
    ASSERT_EQ(xml.BuildRequest_WSqueryCTLAltNames("/ws", "signer.local", "8000", out), 0);
    EXPECT_EQ(Built(out), Message("/ws", body("WSqueryCTLAltNames", "")));
    // The certificate comes before the text in the argument list but after it in the XML. An empty
    // text still produces its element.
    ASSERT_EQ(xml.BuildRequest_WSpubKeyEncrypt("/ws", "signer.local", "8000", "CERT", "", out), 0);
    EXPECT_EQ(Built(out), Message("/ws", body("WSpubKeyEncrypt", "<PlainText></PlainText><Cert>CERT</Cert>")));
    ASSERT_EQ(xml.BuildRequest_WSpriKeyDecrypt("/ws", "signer.local", "8000", "C1", out), 0);
    EXPECT_EQ(Built(out), Message("/ws", body("WSpriKeyDecrypt", "<CipherText>C1</CipherText>")));
    ASSERT_EQ(xml.BuildRequest_WSdelCTL("/ws", "signer.local", "8000", "n", out), 0);
    EXPECT_EQ(Built(out), Message("/ws", body("WSdelCTL", "<ctlAltName>n</ctlAltName>")));
    ASSERT_EQ(xml.BuildRequest_WSqueryCTL("/ws", "signer.local", "8000", "n", out), 0);
    EXPECT_EQ(Built(out), Message("/ws", body("WSqueryCTL", "<ctlAltName>n</ctlAltName>")));
}

// Here the separator is a single "|", not the ";-;" of the envelope requests. The call returns 0
// for every input below, even when no alias comes out.
TEST(SvcRequest, AliasList)
{
    CQivoSocketXML xml;
    // A repeated name is written once, so A|B|A gives two elements. A lone name stays bare. The
    // first empty piece ends the list: A||B keeps only A, and a leading separator leaves nothing
    // at all.
    const std::pair<const char*, const char*> cases[] = {
        {"A|B|A", "<alias>A</alias><alias>B</alias>"},
        {"A", "A"},
        {"|A", ""},
        {"A||B", "<alias>A</alias>"},
        {"A|B|", "<alias>A</alias><alias>B</alias>"},
    };
    for (const auto& c : cases) {
        // Starts with old text to prove that the output is replaced and not appended to, also when
        // the result is empty.
        std::string out = "stale";
        EXPECT_EQ(xml.BuildAliasList(c.first, out), 0);
        EXPECT_EQ(out, c.second) << c.first;
    }
}

// Values that travel unencoded are checked and refused with 3001 when they hold characters that
// would alter the XML or the HTTP head. They are not escaped. Values that travel in Base64 need no
// such check, since its alphabet contains none of those characters.
TEST(SvcRequest, CallerTextCannotInjectMarkupOrHeaders)
{
    CQivoSocketXML xml;
    MessageBuffer out;
    SignRequestInfo r = SignRecord(0, "abc");
    r.strParam = "a</ApplyID><Evil>";
    EXPECT_EQ(xml.BuildRequest_Sign(r, out), 3001);
    // A lone ampersand is enough for a refusal, as it would start an entity.
    r.strParam = "a&b";
    EXPECT_EQ(xml.BuildRequest_Sign(r, out), 3001);
    r = SignRecord(3, "abc");
    // In certId mode the pieces are written bare, so this text reaches the check.
    r.strParam = "x\" evil=\"1";
    r.strEnvCertMode = "certId";
    EXPECT_EQ(xml.BuildRequest_Sign(r, out), 3001);
    r.strEnvCertMode = "issuerDNAndSN";  // pieces travel in Base64, so any text is fine
    EXPECT_EQ(xml.BuildRequest_Sign(r, out), 0);
    // Code 50 sends the payload raw, so the payload itself is subject to the check.
    r = SignRecord(50, "<x>");
    EXPECT_EQ(xml.BuildRequest_Sign(r, out), 3001);
    // A fresh record drops the bad strParam from above, so the refusal can only come from the
    // host.
    r = SignRecord(0, "abc");
    // The line break would end the Host header and turn the rest into a header of its own.
    r.strHost = "h\r\nX-Evil: 1";
    EXPECT_EQ(xml.BuildRequest_Sign(r, out), 3001);
    EXPECT_EQ(xml.BuildRequest_WSdelCTL("/ws", "h", "1", "<a>", out), 3001);

    VerifyRequestInfo v;
    v.iRequestType = 2;
    // Five bytes plus the terminator, with the zero at index 2. strlen would report 2, which is
    // why the size is set by hand below.
    static const char sig[] = "AB\0CD";
    v.pbSignData = reinterpret_cast<const BYTE*>(sig);
    v.lSignDataSize = 5;  // a zero byte would end the sent text early
    EXPECT_EQ(xml.BuildRequest_VerifySign(v, out), 3001);
}

// Each pair of calls brackets a limit: the longest accepted input, then one byte more. Base64
// turns every started group of three bytes into four characters, so the accepted lengths are
// multiples of three and the next byte adds a whole group.
TEST(SvcRequest, FixedAreasAreBounded)
{
    CQivoSocketXML xml;
    MessageBuffer out;
    SignRequestInfo r = SignRecord(8, "abc");
    r.strKeyMode = "keycontent";
    // 1533 bytes are 511 groups and encode to 2044 characters; 1534 bytes need 512 groups, giving
    // 2048, and are refused.
    r.strKeyInfo.assign(1533, 'k');
    EXPECT_EQ(xml.BuildRequest_Sign(r, out), 0);
    r.strKeyInfo.assign(1534, 'k');
    EXPECT_EQ(xml.BuildRequest_Sign(r, out), 3001);
    r.strKeyMode = "other";  // would leave the key element ill-formed
    // Back to a short key, so that the refusal comes from the unknown mode and not from the
    // length.
    r.strKeyInfo = "k";
    EXPECT_EQ(xml.BuildRequest_Sign(r, out), 3001);

    r = SignRecord(39, "abc");
    // 192 bytes encode to exactly 256 characters, which still fits; 193 bytes need 260.
    r.strParam.assign(192, 'k');
    EXPECT_EQ(xml.BuildRequest_Sign(r, out), 0);
    r.strParam.assign(193, 'k');
    EXPECT_EQ(xml.BuildRequest_Sign(r, out), 3001);

    r = SignRecord(3, "abc");
    r.strEnvCertMode = "issuerDNAndSN";
    // The first piece encodes to 1020 characters here and to 1024 with one byte more. The short
    // second piece keeps the text a real list, so the pieces are encoded one by one.
    r.strParam = std::string(765, 'a') + ";-;b";
    EXPECT_EQ(xml.BuildRequest_Sign(r, out), 0);
    r.strParam = std::string(766, 'a') + ";-;b";
    EXPECT_EQ(xml.BuildRequest_Sign(r, out), 3001);
}
