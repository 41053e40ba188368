// Business-type requests, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "clientapi/codec/messages/CQivoSocketXML.h"

namespace {

// Builds sign and verify requests from filled-in records and compares the text with expected
// messages put together by small local helpers. SignRecord and VerifyRecord give a record with
// known defaults, a case's setup changes some fields, and BuildSign or BuildVerify runs the
// builder and returns its code. Head, Message and B64 produce the expected text without using the
// builder, so the defaults in the records and the literals in Head must agree. Other tests cover
// total lengths, refused codes, list checks, line breaks in values and size limits.
std::string B64(const std::string& s)
{
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around to a huge unsigned number for
    // inputs shorter than two bytes.
    for (; i + 2 < s.size(); i += 3) {
        // The casts matter for bytes from 0x80 up: a signed char would be extended with one bits
        // and spoil the other two bytes.
        unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8 | (unsigned char)s[i + 2];
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    if (s.size() - i == 1) {
        // One byte left gives two characters and two pads. For "c", 0x63, v is 0x630000: v >> 18
        // is 24, 'Y', and the next six bits are 48, 'w'. The result is "Yw==", the literal used in
        // several cases below.
        unsigned v = (unsigned char)s[i] << 16;
        out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
    } else if (s.size() - i == 2) {
        unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8;
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
}

// Head lines every request of the family starts with.
std::string Head(const char* marker, bool errorLog, bool signSide)
{
    // Each header here starts with its line break instead of ending with one, and the case lines
    // do the same. That is why pieces can be joined directly and an empty piece adds no blank
    // line, which would end the headers early.
    std::string h = "POST / HTTP/1.1\r\nAccept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\nHost: signer.local:8000"
                    "\r\nmessagetype: http\r\nversion: 1.0\r\nmessagebodytype: ";
    h += marker;
    h += "\r\nplainbase64: false";
    h += errorLog ? "\r\nerrorlog: true" : "\r\nerrorlog: false";
    h += "\r\nConnection: Keep-Alive\r\ntenantid: T1\r\nune: user\r\npwd: pw";
    if (signSide)
        h += "\r\nappid: app";
    h += "\r\nsignPadding: PSS";
    return h;
}

// Takes the two lengths separately because they differ when a message carries one chunk of a
// larger input: Content-Length counts this body, totallength the whole.
std::string Message(const std::string& head, const std::string& lines, long long contentLength, long long total,
                    const std::string& body)
{
    return head + lines + "\r\nContent-Length: " + std::to_string(contentLength) + "\r\ntotallength: " +
           std::to_string(total) + "\r\n\r\n" + body;
}

SignRequestInfo SignRecord(int code, const std::string& data)
{
    // The record holds only a pointer to the data, so the bytes need an owner that outlives this
    // function. One static string serves all records, so the next call replaces the bytes behind
    // an earlier record. Use only the latest one.
    static std::string keep;
    keep = data;
    SignRequestInfo r;
    r.iRequestType = code;
    r.strHost = "signer.local";
    r.strPort = "8000";
    r.strMessageBodyType = "first";
    r.strTenantId = "T1";
    r.strUne = "user";
    r.strPwd = "pw";
    r.strAppId = "app";
    r.strSignPadding = "PSS";
    r.pbData = reinterpret_cast<const BYTE*>(keep.data());
    r.lDataSize = static_cast<int>(keep.size());
    r.strDigestAlg = "SHA256";
    return r;
}

// Stores the caller's pointers without copying, so the texts must outlive the record; the tests
// pass literals. Lengths come from strlen, so null is not allowed and data with an embedded zero
// byte would be cut short.
VerifyRequestInfo VerifyRecord(int code, const char* data, const char* sign)
{
    VerifyRequestInfo v;
    v.iRequestType = code;
    v.strHost = "signer.local";
    v.strPort = "8000";
    v.strMessageBodyType = "first";
    v.strTenantId = "T1";
    v.strUne = "user";
    v.strPwd = "pw";
    v.strSignPadding = "PSS";
    v.pbData = reinterpret_cast<const BYTE*>(data);
    v.lDataSize = static_cast<int>(std::strlen(data));
    v.pbSignData = reinterpret_cast<const BYTE*>(sign);
    v.lSignDataSize = static_cast<int>(std::strlen(sign));
    v.strDigestAlg = "SM3";
    return v;
}

int BuildSign(const SignRequestInfo& r, std::string& message)
{
    CQivoSocketXML xml;
    MessageBuffer out;
    // Starts at -1 so that a builder returning 0 without setting the length could not pass for an
    // empty message.
    int len = -1;
    int rc = xml.BuildRequest_Sign_1(r, &len, out);
    if (rc == 0) {
        message.assign(out.Get(), static_cast<size_t>(len));
        // The builder must put a terminator just past the counted length. It is not part of the
        // message, so the comparison of texts would not notice its absence.
        EXPECT_EQ(out.Get()[len], '\0');
    }
    return rc;
}

int BuildVerify(const VerifyRequestInfo& v, std::string& message)
{
    CQivoSocketXML xml;
    MessageBuffer out;
    int len = -1;
    int rc = xml.BuildRequest_VerifySign_1(v, &len, out);
    if (rc == 0)
        message.assign(out.Get(), static_cast<size_t>(len));
    return rc;
}

struct SignCase {
    const char* name;
    int code;
    const char* data;
    std::function<void(SignRequestInfo&)> setup;
    std::string lines;
};

}  // namespace

TEST(BizRequest, SignCodesGolden)
{
    // Much of the table is about when certinfo is Base64. Code 1 encodes it for certid and sends
    // it plain for dsCert; the envelope case encodes it for issuerDNAndSN. The source field varies
    // as well: code 42 has both strParam and strCertRef set and must use the second. Lists differ
    // by code: 115 turns "dn1|dn2" into quoted names in brackets, while 94 splits at ';' and
    // writes unquoted Base64 items. In the code 57 case, iWithCert = 0 must give "withcert: true".
    const SignCase cases[] = {
        {"no business type", 0, "DATA", [](SignRequestInfo&) {}, ""},
        {"detached, certid in Base64 from the reference", 1, "DATA",
         [](SignRequestInfo& r) { r.strCertMode = "certid"; r.strCertRef = "cert-ref"; },
         "\r\nbusinesstype: detachsign\r\ndigestalg: SHA256\r\ncertmode: certid\r\ncertinfo: " + B64("cert-ref")},
        {"detached, dsCert sent plain", 1, "DATA",
         [](SignRequestInfo& r) { r.strCertMode = "dsCert"; r.strCertRef = "cert-ref"; },
         "\r\nbusinesstype: detachsign\r\ndigestalg: SHA256\r\ncertmode: dsCert\r\ncertinfo: cert-ref"},
        {"p1 sign with token", 43, "DATA",
         [](SignRequestInfo& r) { r.strCertMode = "CertId"; r.strParam = "id9"; r.iToken = 77; },
         "\r\nbusinesstype: p1sign\r\ndigestalg: SHA256\r\ncertmode: CertId\r\ncertinfo: " + B64("id9") +
             "\r\ntoken: 77"},
        {"SM3 rule", 44, "DATA", [](SignRequestInfo& r) { r.strDigestAlg = "sm3"; r.strParam = "p"; },
         "\r\nbusinesstype: mofsign\r\ndigestalg: sm3\r\ncertmode: \r\ncertinfo: p"},
        {"envelope", 3, "DATA",
         [](SignRequestInfo& r) { r.strEnvSymmAlg = "SM4"; r.strEnvCertMode = "issuerDNAndSN"; r.strCertAlias = "al"; },
         "\r\nbusinesstype: envelop\r\nsymmalg: SM4\r\ndigestalg: SHA256\r\ncertmode: issuerDNAndSN\r\ncertinfo: " +
             B64("al")},
        {"SM4 rule envelope", 46, "DATA",
         [](SignRequestInfo& r) { r.strEnvSymmAlg = "sm4"; r.strEnvCertMode = "dsCert"; r.strParam = "c"; },
         "\r\nbusinesstype: mofenvelop\r\nmofEnvelopBigType: byte\r\nsymmalg: sm4\r\ncertmode: dsCert\r\ncertinfo: c"},
        {"symmetric, key content", 8, "DATA",
         [](SignRequestInfo& r) {
             r.strSymmAlg = "SM4"; r.strKeyMode = "keycontent"; r.strKeyAlgorithm = "SM4"; r.strKeyInfo = "key";
             r.strEncryptMode = "CBC"; r.strSymmPadding = "PKCS5"; r.iToken = 3; },
         "\r\nbusinesstype: symmencrypt\r\nsymmalg: SM4\r\nsymmkeymode: keycontent\r\nkeyalgorithm: SM4"
         "\r\nsymmkeyinfo: a2V5\r\nencryptmode: CBC\r\nsymmpadding: PKCS5\r\ntoken: 3"},
        {"symmetric, outside envelope result, key id", 56, "DATA",
         [](SignRequestInfo& r) {
             // The key id goes out plain here, unlike the key content in the case before. Fields
             // not set still produce their header with an empty value, and outside mode 3 adds the
             // enveloperesult line.
             r.strSymmAlg = "SM4"; r.strKeyMode = "keyid"; r.iOutsideMode = 3; r.strKeyInfo = "kid"; },
         "\r\nbusinesstype: symmencrypt\r\nsymmalg: SM4\r\nsymmkeymode: keyid\r\nkeyalgorithm: "
         "\r\noutsidemode: enveloperesult\r\nsymmkeyinfo: kid\r\nencryptmode: \r\nsymmpadding: \r\ntoken: 0"},
        {"time stamp", 76, "DATA",
         [](SignRequestInfo& r) { r.strDataType = "rfc3161"; r.strCertMode = "certid"; r.strParam = "c"; },
         "\r\nbusinesstype: applytsa\r\ndatatype: plain\r\ndigestalg: SHA256\r\ntsatype:rfc3161\r\ncertmode: certid"
         "\r\ncertinfo: Yw==\r\nappid: "},
        {"time-stamp request with certificate", 57, "DATA", [](SignRequestInfo& r) { r.iWithCert = 0; },
         "\r\nbusinesstype: stfcreatetsrequest\r\ndigestalg: SHA256\r\nwithcert: true\r\ncertinfo: "},
        {"xml enveloped sign takes the reference", 42, "DATA",
         [](SignRequestInfo& r) { r.strParam = "param"; r.strCertRef = "ref"; },
         "\r\nbusinesstype: xmlenvelopedsign\r\ndigestalg: SHA256\r\ncertmode: certid"
         "\r\nUser-Agent: Apache-HttpClient/UNAVAILABLE (java 1.5)\r\ncertinfo: " + B64("ref")},
        {"pdf seal", 51, "DATA",
         [](SignRequestInfo& r) {
             r.strSealCertMode = "certId"; r.strSealId = "seal1"; r.strPdfName = "a.pdf"; r.strParam = "c"; },
         "\r\nbusinesstype: pdfseseal\r\ndigestalg: SHA256\r\ncertmode: certId\r\nsealid: " + B64("seal1") +
             "\r\npdfname: " + B64("a.pdf") + "\r\ncertinfo: Yw=="},
        {"eb suffix", 69, "DATA", [](SignRequestInfo& r) { r.strEbSuffix = "ORG"; },
         "\r\nbusinesstype: signebbyteORG\r\ndigestalg: SHA256\r\ncertmode: \r\nappid: \r\ncertinfo: "},
        {"trust list query", 13, "name1", [](SignRequestInfo&) {},
         "\r\nbusinesstype: operateCertTrust\r\noperate: query\r\ntrustCert: \r\ntrustCertName: name1"},
        {"seal cancel list", 115, "DATA", [](SignRequestInfo& r) { r.strParam = "dn1|dn2"; r.strPdfName = "f"; },
         "\r\nbusinesstype: sealcancel\r\ndigestalg: SHA256\r\nissuerDNAndSNs: [\"dn1\",\"dn2\"]\r\npdfname: Zg=="},
        {"watermark text lists", 94, "DATA",
         [](SignRequestInfo& r) { r.strParam = "w1;w2"; r.strContents = "c1;c2"; },
         "\r\nbusinesstype: watermarkPDFText\r\nappid: \r\nwatermarkIds: [" + B64("w1") + "," + B64("w2") +
             "]\r\ncontents: [" + B64("c1") + "," + B64("c2") + "]"},
        {"certificate import", 90, "DATA",
         [](SignRequestInfo& r) {
             r.strCertDigestAlg = "SM3"; r.strEncryptAlg = "SM4"; r.strParam = "id"; r.strFileName = "f.pfx"; },
         "\r\nbusinesstype: importSingleCert\r\nappid: \r\ndigestalg: SM3\r\nencryptalg: SM4"
         "\r\nisNewImportCertImpl: Y\r\nkeyUsageKey: 1\r\nindetify: aWQ=\r\nfilename: " + B64("f.pfx")},
        {"asymmetric encryption", 41, "DATA",
         [](SignRequestInfo& r) { r.strEnvCertMode = "certId"; r.strAsymmAlg = "sm2"; r.strCertAlias = "enc"; },
         "\r\nbusinesstype: asymmencrypt\r\ncertmode: certId\r\nasymmalg: sm2\r\ncertinfo: " + B64("enc")},
        {"SM4 rule on the token envelope", 83, "DATA",
         [](SignRequestInfo& r) { r.strEnvSymmAlg = "SM4"; r.strEnvCertMode = "x"; r.strParam = "c"; r.iToken = 2; },
         "\r\nbusinesstype: mofenvelop\r\nsymmalg: SM4\r\ncertmode: x\r\ncertinfo: c\r\ntoken: 2"},
        {"random", 72, "16", [](SignRequestInfo&) {},
         "\r\nbusinesstype: generateRandom\r\nrandomlength: 16\r\nappid: "},
    };
    for (const SignCase& c : cases) {
        SCOPED_TRACE(c.name);
        SignRequestInfo r = SignRecord(c.code, c.data);
        // Runs after the defaults are in place, so a case can override any of them. The expected
        // head is fixed, so a setup that changed the host, tenant or login would fail the
        // comparison.
        c.setup(r);
        std::string message;
        ASSERT_EQ(BuildSign(r, message), 0);
        const std::string data = c.data;
        EXPECT_EQ(message, Message(Head("first", false, true), c.lines, static_cast<long long>(data.size()),
                                   static_cast<long long>(data.size()), data));
    }
}

TEST(BizRequest, ChunkMarkersAndTotalLength)
{
    for (const char* marker : {"first", "middle", "last", ""}) {
        SignRequestInfo r = SignRecord(0, "chunk");
        r.strMessageBodyType = marker;
        r.bErrorLog = true;
        std::string message;
        ASSERT_EQ(BuildSign(r, message), 0);
        EXPECT_EQ(message, Message(Head(marker, true, true), "", 5, 5, "chunk"));
    }
    SignRequestInfo r = SignRecord(1, "chunk");
    // Code 1 reports this total next to the 5 bytes of its own body. Code 50, tried next on the
    // same record, ignores it and repeats the body length.
    r.iTotalLength = 9000;
    std::string message;
    ASSERT_EQ(BuildSign(r, message), 0);
    EXPECT_NE(message.find("\r\nContent-Length: 5\r\ntotallength: 9000\r\n\r\nchunk"), std::string::npos);
    r.iRequestType = 50;
    ASSERT_EQ(BuildSign(r, message), 0);
    EXPECT_NE(message.find("\r\nContent-Length: 5\r\ntotallength: 5\r\n\r\nchunk"), std::string::npos);
    r.iRequestType = 1;
    // This value does not fit in 32 bits: cut to that size it would come out as 705032704.
    r.iTotalLength = 5000000000LL;  // files beyond 2 GiB keep their size
    ASSERT_EQ(BuildSign(r, message), 0);
    EXPECT_NE(message.find("\r\ntotallength: 5000000000\r\n"), std::string::npos);
}

TEST(BizRequest, VerifyTotalLength)
{
    std::string message;
    VerifyRequestInfo v = VerifyRecord(2, "", "P7");
    // The verify side makes the same distinction: code 2 passes the 4096 on, while code 42 reports
    // only the 2 bytes of "P7".
    v.iTotalLength = 4096;
    ASSERT_EQ(BuildVerify(v, message), 0);
    EXPECT_NE(message.find("\r\nContent-Length: 2\r\ntotallength: 4096\r\n\r\nP7"), std::string::npos);
    v.iRequestType = 42;
    ASSERT_EQ(BuildVerify(v, message), 0);
    EXPECT_NE(message.find("\r\nContent-Length: 2\r\ntotallength: 2\r\n\r\nP7"), std::string::npos);
}

TEST(BizRequest, UnhandledCodes)
{
    std::string message;
    // The two sides accept different sets of codes, so the lists are not interchangeable. Code 32
    // is refused here but accepted on the verify side, and code 57 is the reverse. Other refusals
    // also return 3001, so the records are kept otherwise valid to leave the code as the only
    // cause.
    for (int code : {-1, 6, 10, 11, 32, 47, 121, 123, 125}) {
        SignRequestInfo r = SignRecord(code, "x");
        EXPECT_EQ(BuildSign(r, message), 3001) << code;
    }
    for (int code : {-1, 6, 10, 12, 31, 48, 57, 121, 124}) {
        VerifyRequestInfo v = VerifyRecord(code, "", "x");
        EXPECT_EQ(BuildVerify(v, message), 3001) << code;
    }
    VerifyRequestInfo v = VerifyRecord(32, "", "x");
    EXPECT_EQ(BuildVerify(v, message), 0);
}

TEST(BizRequest, WatermarkChecksAndImages)
{
    std::string message;
    SignRequestInfo r = SignRecord(94, "D");
    // Each refusal is set up alone. Here the counts match and only the repeated id is wrong,
    // giving 3909; the next input has distinct ids but one text for two of them, giving 3910.
    r.strParam = "w1;w1";
    r.strContents = "a;b";
    EXPECT_EQ(BuildSign(r, message), 3909);
    r.strParam = "w1;w2";
    r.strContents = "a";
    EXPECT_EQ(BuildSign(r, message), 3910);

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qivo_biz_images";
    std::filesystem::create_directories(dir);
    const std::string f1 = (dir / "one.png").string(), f2 = (dir / "two.png").string();
    // The temporary stream closes at the end of its statement, so the bytes are on disk before the
    // builder opens the image.
    std::ofstream(f1, std::ios::binary) << "12345";       // Base64 length 8
    std::ofstream(f2, std::ios::binary) << "123456789";   // Base64 length 12
    r = SignRecord(96, "DATA");
    r.strParam = "t1;t2";
    r.strContents = f1 + ";" + f2;
    r.strPdfName = "doc.pdf";
    ASSERT_EQ(BuildSign(r, message), 0);
    // The encoded images lead the body, joined by a comma: 8 + 1 + 12 = 21 characters, which is
    // what signdatalength must report. The 4 bytes of "DATA" follow, which makes 25 for both
    // length headers.
    const std::string joined = B64("12345") + "," + B64("123456789");
    ASSERT_EQ(joined.size(), 21u);
    EXPECT_EQ(message, Message(Head("first", false, true),
                               "\r\nbusinesstype: watermarkPDFImage\r\nappid: \r\ntemplateIds: [" + B64("t1") + "," +
                                   B64("t2") + "]\r\nsigndatalength: 21\r\npdfname: " + B64("doc.pdf"),
                               25, 25, joined + "DATA"));
    r.strContents = f1 + ";" + (dir / "missing.png").string();
    EXPECT_EQ(BuildSign(r, message), 3003);
    std::filesystem::remove_all(dir);
}

TEST(BizRequest, HandSignatureForHtml)
{
    SignRequestInfo r = SignRecord(103, "DATA");
    r.strDocumentId = "doc";
    r.strSignId = "sig";
    // Covers the splitting rules. Empty items and ":::" give no header. Only the first colon
    // separates name from value, so "expand:a:b" has the value "a:b", and that value is sent in
    // Base64 while v1 stays plain.
    r.strExtParams = ";k1:v1;;expand:a:b;:::;";
    r.strContents = "xyz";
    std::string message;
    ASSERT_EQ(BuildSign(r, message), 0);
    const std::string expected =
        "\r\nbusinesstype: handSignForHtml\r\ndigestalg: SHA256\r\ndigest: SHA256\r\ndocumentId: doc\r\nsignId: sig"
        "\r\nk1:v1\r\nexpand:" + B64("a:b") + "\r\nsubject: ";
    // Must stop the test on failure: the next line adds 11, the length of the subject header's
    // line break and name, to a position that has to exist.
    ASSERT_NE(message.find(expected), std::string::npos) << message;
    const size_t at = message.find("\r\nsubject: ") + 11;
    const std::string subject = message.substr(at, message.find("\r\n", at) - at);
    // The subject carries a number from 100000 to 132767.
    bool matched = false;
    // The number cannot be predicted, so all 32768 candidates are encoded and compared with the
    // subject received.
    for (int n = 100000; n <= 132767 && !matched; ++n)
        matched = subject == B64("cn = test_099_" + std::to_string(n) + ", o = qivo, c = cn");
    EXPECT_TRUE(matched);
    // Both parts are encoded separately: "DATA" gives 8 characters and "xyz" gives 4.
    // signdatalength therefore covers the first part only, and the body is 12 long.
    EXPECT_NE(message.find("\r\nsigndatalength: 8\r\ntokenCA: \r\nip: \r\nport: \r\nContent-Length: 12\r\n"
                           "totallength: 12\r\n\r\n" + B64("DATA") + B64("xyz")),
              std::string::npos);
}

TEST(BizRequest, VerifyBodyRules)
{
    struct Case {
        const char* name;
        int code;
        const char* marker;
        const char* data;
        const char* sign;
        std::function<void(VerifyRequestInfo&)> setup;
        std::string lines;
        // Given by hand because it cannot be computed from the inputs: code 3 gets 4 bytes of data
        // and 3 of envelope but must send and count only 3.
        long long length;
        std::string body;
    };
    // Pins which input reaches the body. Code 1 sends signature then data in the first chunk, but
    // only data in the middle one, while signdatalength stays 3 in both. Code 2 sends its
    // signature input even in the last chunk. Code 11 decodes "QUJD" to "ABC" for the body and
    // keeps the encoded form in the header. For the same CERTID mode, code 53 writes certinfo
    // plain and code 43 encodes it; pdfname is plain for code 49 and encoded for code 52.
    const Case cases[] = {
        {"signature then data, first", 1, "first", "DATA", "SIG", [](VerifyRequestInfo&) {},
         "\r\nbusinesstype: detachverifysign\r\ndigestalg: SM3\r\nsigndatalength: 3", 7, "SIGDATA"},
        {"signature then data, middle", 1, "middle", "DATA", "SIG", [](VerifyRequestInfo&) {},
         "\r\nbusinesstype: detachverifysign\r\ndigestalg: SM3\r\nsigndatalength: 3", 4, "DATA"},
        {"other code, last", 2, "last", "", "P7", [](VerifyRequestInfo&) {},
         "\r\nbusinesstype: attachverifysign\r\ndigestalg: SM3", 2, "P7"},
        {"xml enveloped, no data", 42, "first", "", "XMLDOC", [](VerifyRequestInfo&) {},
         "\r\nbusinesstype: xmlenvelopedverify\r\ndigestalg: SM3"
         "\r\nUser-Agent: Apache-HttpClient/UNAVAILABLE (java 1.5)\r\nsigndatalength: 6", 6, "XMLDOC"},
        {"first input is not sent and not counted", 3, "first", "DATA", "ENV", [](VerifyRequestInfo&) {},
         "\r\nbusinesstype: decryptenvelop", 3, "ENV"},
        {"trust certificate decoded", 11, "first", "nm", "QUJD", [](VerifyRequestInfo&) {},
         "\r\nbusinesstype: certTrust\r\ntrustCertName: nm\r\ntrustCert: QUJD", 3, "ABC"},
        {"verify time stamp, unknown type", 76, "first", "", "TST", [](VerifyRequestInfo& v) { v.iTsaType = 3; },
         "\r\nbusinesstype: verifytsa\r\ntsatype: \r\ncertmode: certid\r\nappid: \r\ncertinfo: ", 3, "TST"},
        {"attached with plain certinfo", 53, "first", "", "P7",
         [](VerifyRequestInfo& v) { v.strCertMode = "CERTID"; v.strCertInfo = "c"; v.iToken = 5; },
         "\r\nbusinesstype: attachverifysign\r\ndigestalg: SM3\r\ncertmode: CERTID\r\ncertinfo: c\r\ntoken: 5", 2, "P7"},
        {"p1 verify encodes", 43, "first", "D", "S",
         [](VerifyRequestInfo& v) { v.strCertMode = "CERTID"; v.strCertInfo = "c"; },
         "\r\nbusinesstype: p1verifysign\r\ndigestalg: SM3\r\ncertmode: CERTID\r\ncertinfo: Yw==\r\n"
         "signdatalength: 1\r\ntoken: 0", 2, "SD"},
        {"apk verify encodes without certmode", 66, "first", "D", "S",
         [](VerifyRequestInfo& v) { v.strCertMode = "issuerDNAndSN"; v.strCertInfo = "c"; },
         "\r\nbusinesstype: apkverifysign\r\ndigestalg: SM3\r\nappid: \r\ncertinfo: Yw==\r\nsigndatalength: 1", 2,
         "SD"},
        {"SM4 rule", 83, "first", "", "E", [](VerifyRequestInfo& v) { v.strEnvSymmAlg = "sm4"; },
         "\r\nbusinesstype: mofdecryptenvelop\r\ntoken: 0", 1, "E"},
        {"pdf names", 49, "first", "", "S",
         [](VerifyRequestInfo& v) { v.strMac = "m"; v.strPdfName = "a.pdf"; },
         "\r\nbusinesstype: pdfverify\r\ndigestalg: SM3\r\nmac: m\r\npdfname: a.pdf", 1, "S"},
        {"pdf names in Base64", 52, "first", "", "S",
         [](VerifyRequestInfo& v) { v.strMac = "m"; v.strPdfName = "a.pdf"; },
         "\r\nbusinesstype: pdfverifycompatibles\r\ndigestalg: SM3\r\nmac: m\r\npdfname: " + B64("a.pdf"), 1, "S"},
        {"certificate query", 47, "first", "", "",
         [](VerifyRequestInfo& v) {
             v.strCertUse = "SC"; v.strQueryKeyAlg = "sm2"; v.strQueryCertMode = "certid"; v.strQueryCertInfo = "q"; },
         "\r\nbusinesstype: querycert\r\ncertuse: SC\r\nkeyalgorithm: sm2\r\ncertmode: certid\r\ncertinfo: cQ==", 0,
         ""},
        {"symmetric decryption, key id", 8, "first", "", "CIPHER",
         [](VerifyRequestInfo& v) {
             v.strSymmAlg = "SM4"; v.strKeyMode = "keyid"; v.strKeyAlgorithm = "SM4"; v.strKeyInfo = "kid";
             v.strSymmPadding = "PKCS5"; v.iToken = 9; },
         "\r\nbusinesstype: symmdecrypt\r\nsymmalg: SM4\r\nsymmkeymode: keyid\r\nkeyalgorithm: SM4"
         "\r\nsymmkeyinfo: " + B64("kid") + "\r\nencryptmode: \r\nsymmpadding: PKCS5\r\ntoken: 9", 6, "CIPHER"},
        {"asymmetric decryption", 41, "first", "", "C",
         [](VerifyRequestInfo& v) { v.strCertMode = "dsCert"; v.strAsymmAlg = "sm2"; v.strCertInfo = "cert"; },
         "\r\nbusinesstype: asymmdecrypt\r\ncertmode: dsCert\r\nasymmalg: sm2\r\ncertinfo: cert", 1, "C"},
        {"time-stamp token length", 123, "first", "", "TOKEN", [](VerifyRequestInfo& v) { v.iTsaType = 2; },
         "\r\nbusinesstype: verifytsa\r\ntsatype: rfc3161\r\ncertmode: certid\r\nappid: \r\ntsadatalength: 5", 5,
         "TOKEN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Data comes before signature in this call, although the body carries the signature first.
        // Both are const char*, so a swap would compile.
        VerifyRequestInfo v = VerifyRecord(c.code, c.data, c.sign);
        v.strMessageBodyType = c.marker;
        c.setup(v);
        std::string message;
        ASSERT_EQ(BuildVerify(v, message), 0);
        EXPECT_EQ(message, Message(Head(c.marker, false, false), c.lines, c.length, c.length, c.body));
    }
}

TEST(BizRequest, HeaderValuesCannotInject)
{
    std::string message;
    SignRequestInfo r = SignRecord(1, "DATA");
    r.strCertMode = "dsCert";
    // In dsCert mode the value is written as it is, so its line break would begin a header of its
    // own. The builder must refuse the request. Each attempt starts from a new record, since a bad
    // value left from the one before would also give 3001.
    r.strParam = "cert\r\nX-Evil: 1";
    EXPECT_EQ(BuildSign(r, message), 3001);
    r = SignRecord(1, "DATA");
    r.strPwd = "pw\nX";
    EXPECT_EQ(BuildSign(r, message), 3001);
    r = SignRecord(103, "DATA");
    r.strExtParams = "k:v\r\nX-Evil: 1";
    EXPECT_EQ(BuildSign(r, message), 3001);
    r = SignRecord(1, "DATA");
    r.strCertMode = "certid";
    r.strParam = "cert\r\nX";  // sent in Base64, so it is harmless
    EXPECT_EQ(BuildSign(r, message), 0);
    // Code 49 writes the PDF name plain, which puts the line break into the header; a code that
    // encodes the name would not show this.
    VerifyRequestInfo v = VerifyRecord(49, "", "S");
    v.strPdfName = "a\r\nb";
    EXPECT_EQ(BuildVerify(v, message), 3001);
}

TEST(BizRequest, Base64AreasAreBounded)
{
    std::string message;
    SignRequestInfo r = SignRecord(51, "DATA");
    // 1533 bytes encode to 511 * 4 = 2044 characters and are accepted. One byte more starts
    // another group of four, 2048 characters, and is refused.
    r.strPdfName.assign(1533, 'n');
    EXPECT_EQ(BuildSign(r, message), 0);
    r.strPdfName.assign(1534, 'n');
    EXPECT_EQ(BuildSign(r, message), 3001);
    // Shortened again so that a refusal from here on can come only from the seal id. Its limit is
    // lower: 765 bytes give 1020 characters and pass, 766 give 1024 and fail.
    r.strPdfName = "a";
    r.strSealId.assign(765, 's');
    EXPECT_EQ(BuildSign(r, message), 0);
    r.strSealId.assign(766, 's');
    EXPECT_EQ(BuildSign(r, message), 3001);

    r = SignRecord(1, "DATA");
    r.strCertMode = "certid";
    r.strParam.assign(1534, 'c');
    EXPECT_EQ(BuildSign(r, message), 3001);
    // The same 1534-byte value that code 1 just refused must pass here, so the limit belongs to
    // the code and not to the field.
    r.iRequestType = 117;  // built to fit
    r.strSealCertMode = "certid";
    EXPECT_EQ(BuildSign(r, message), 0);

    VerifyRequestInfo v = VerifyRecord(9, "D", "S");
    v.strCertMode = "certid";
    // Encodes to 6668 characters. Code 9 must take it, while code 43 must refuse the same record.
    v.strCertInfo.assign(5000, 'c');
    EXPECT_EQ(BuildVerify(v, message), 0);
    v.iRequestType = 43;
    EXPECT_EQ(BuildVerify(v, message), 3001);
}
