// The SOF object's own behaviour: configuration and mode, path conversion, argument checks that send
// nothing, the G flag of the service route, the local method identifiers, the time-stamp digest check,
// trust-list names and answers, and the GM/T 0020 error codes.
#include <clocale>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "clientapi/api/sof/SofErrorCodes.h"
#include "clientapi/tests/sof/sof_fixture.h"

namespace {

using sof_test::Answer;
using sof_test::SofTest;
namespace sr = fakeserver::svcreplies;

// The reply names SHA1 as its digest algorithm whichever digest the caller passes in, so a test
// can send a digest that disagrees with that label. The digest itself travels as base64 inside the
// digestdata item.
fakeserver::ScriptedReply TsaDigest(const std::string& digest)
{
    return sr::Svc("verifyTsa", "<RequestRtnContent><DSBaseInfo><Item name=\"digestalg\">SHA1</Item>"
                                "<Item name=\"digestdata\">" + sr::Base64(digest) + "</Item></DSBaseInfo>"
                                "</RequestRtnContent>");
}

TEST_F(SofTest, WithoutConfigurationTheObjectHasModeZeroAndNoNewTransport)
{
    sof_ = std::make_unique<CSOF_QivoPexa_ClientProc>();
    EXPECT_EQ(sof_->SofMode(), 0);
    EXPECT_FALSE(sof_->m_bIsUsedNewTCP);
    MakeObject(7);
    EXPECT_EQ(sof_->SofMode(), 1);
    MakeObject(0, "[XML]\r\nxmlSignMode=2\r\n");
    EXPECT_EQ(sof_->SofMode(), 0);
    // The text abc is no number and reads as mode 0. The check needs a new object, built after the
    // file is rewritten, because sof_ was made from the earlier contents.
    client_test::WriteBytes(root_.SystemDir() + "/ServerInfo.ini", "[SOF]\r\nstandardVersion=abc\r\n");
    EXPECT_EQ(CSOF_QivoPexa_ClientProc().SofMode(), 0);
}

TEST_F(SofTest, PathsAreConvertedToTheLocalCodePageEvenWithTheDefaultCharset)
{
    MakeObject(0);
    ASSERT_EQ(sof_->m_strFileSystemCharset, "default");
    const std::string utf8 = "/tmp/\xE6\x96\x87\xE4\xBB\xB6.txt";   // two CJK characters
    const std::string gbk = client_test::ToGbk(utf8);
    std::string out;
    EXPECT_EQ(sof_->ConvertPathToLocal(utf8.c_str(), out), 0);
    EXPECT_EQ(out, gbk);
    // The same charset setting on a CQivoClientProc leaves the UTF-8 bytes as they are, so the
    // conversion belongs to the SOF object and not to the value "default".
    CQivoClientProc plain;
    plain.m_strFileSystemCharset = "default";
    plain.ConvertPathToLocal(utf8.c_str(), out);
    EXPECT_EQ(out, utf8);
}

TEST_F(SofTest, ArgumentChecksSendNothing)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        MakeObject(mode);
        server_.ClearRequests();
        // A made-up address that must not be dereferenced or freed. Together with the length -7 it
        // shows that a refused usage leaves both output arguments as they were.
        char* cert = reinterpret_cast<char*>(0x1);
        int certLen = -7;
        // A marker for the stored error code. It has to survive the three usage refusals, which is
        // how the test tells an answer that is only returned from one that is also stored.
        sof_->m_lErrCode = 55;
        // A bad usage is answered at once and not stored.
        EXPECT_EQ(sof_->SOF_GetServerCertificateGEx(3, &cert, &certLen), 0x0B000419);
        EXPECT_EQ(sof_->SOF_GetServerCertificateGEx(-1, &cert, &certLen), 0x0B000419);
        EXPECT_EQ(cert, reinterpret_cast<char*>(0x1));
        EXPECT_EQ(certLen, -7);
        char out[64];
        int outLen = sizeof(out);
        EXPECT_EQ(sof_->SOF_GetServerCertificate(9, out, &outLen), 0x0B000419);
        EXPECT_EQ(sof_->m_lErrCode, 55);
        // An item over 7 characters does not fit its text.
        EXPECT_EQ(sof_->SOF_GetCertInfo("C", 12345678, out, &outLen), 0x0B000419);
        EXPECT_EQ(sof_->m_lErrCode, 0x0B000419);
        // The sign counts as a character: -1234567 has seven digits but is eight characters long,
        // the same length as 12345678 above.
        EXPECT_EQ(sof_->SOF_GetCertInfo("C", -1234567, out, &outLen), 0x0B000419);
        if (mode == 1) {
            EXPECT_EQ(sof_->SOF_GetTimeStampInfo("T", 100000000, out, &outLen), 0x0B000419);
            EXPECT_EQ(sof_->SOF_GetP7SignDataInfo("P", 100000000, out, &outLen), 0x0B000419);
            char* answer = out;
            EXPECT_EQ(sof_->SOF_GetCertInfoEx("C", 100000000, &answer, &outLen), 0x0B000419);
            EXPECT_EQ(sof_->SOF_GetTimeStampInfoGEx("T", 100000000, &answer, &outLen), 0x0B000419);
            // A null answer pointer on the service route.
            EXPECT_EQ(sof_->SOF_GetCertInfoEx("C", 1, nullptr, &outLen), 3001);
            EXPECT_EQ(sof_->SOF_GetCertInfoByOidEx("C", "2.5.4.3", nullptr, &outLen), 3001);
            EXPECT_EQ(sof_->SOF_GetTimeStampInfoGEx("T", 1, nullptr, &outLen), 3001);
        }
        EXPECT_EQ(server_.RequestCount(), 0u);
    }
}

TEST_F(SofTest, XmlSignModesOutsideTheTableSendNothing)
{
    for (const char* xmlMode : {"2", "3", "-1"}) {
        SCOPED_TRACE(xmlMode);
        MakeObject(0, std::string("[XML]\r\nxmlSignMode=") + xmlMode + "\r\n");
        sof_->m_iXmlSignMode = std::atoi(xmlMode);   // the setter stores no negative mode
        server_.ClearRequests();
        char out[64];
        int outLen = sizeof(out);
        EXPECT_EQ(sof_->SOF_SignDataXML("<a/>", out, &outLen), 3001);
        EXPECT_EQ(sof_->SOF_VerifySignedDataXML("<a/>"), 3001);
        EXPECT_EQ(sof_->m_lErrCode, 3001);
        // The G flag is 1 although nothing was sent, so in mode 0 a refused XML call still leaves
        // the object as a G route does.
        EXPECT_EQ(sof_->m_iGFlag, 1);
        EXPECT_EQ(server_.RequestCount(), 0u);
    }
    MakeObject(0, "[XML]\r\nxmlSignMode=1\r\n");
    char out[64];
    int outLen = sizeof(out);
    sof_->SOF_SignDataXML("<a/>", out, &outLen);
    EXPECT_EQ(Last().key, "xmlenvelopingsign");
}

TEST_F(SofTest, TheServiceRouteSendsSvcidRequestsAfterAGRoute)
{
    MakeObject(1);
    sof_->m_iGFlag = 1;   // as a G export on the same handle leaves it
    char out[256];
    int outLen = sizeof(out);
    server_.Script("WSqueryCTLAltNames", sr::CtlAltNames(sr::Base64("a,b")));
    EXPECT_EQ(sof_->SOF_GetCertTrustListAltNames(out, &outLen), 0);
    EXPECT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(Last().key, "WSqueryCTLAltNames");
    EXPECT_EQ(std::string(out, static_cast<size_t>(outLen)), "a,b");
    sof_->m_iGFlag = 1;
    sof_->SOF_VerifySignedData("C", "data", "c2ln");
    EXPECT_EQ(Last().key, "verifyDSign");
    EXPECT_EQ(sof_->m_iGFlag, 0);

    // Mode 0: the svcid-only methods take the service route after a G route too.
    MakeObject(0);
    server_.ClearRequests();
    // In mode 0 this signature takes the G route and is the first of the two requests counted
    // below; it leaves the flag at 1 for SOF_GetRandom to reset.
    sof_->SOF_SignData("data", out, &outLen);
    ASSERT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(sof_->m_iGFlag, 1);
    outLen = sizeof(out);
    sof_->SOF_GetRandom(8, out, &outLen);
    EXPECT_EQ(server_.RequestCount(), 2u);
    EXPECT_EQ(Last().key, "genRandom");
    EXPECT_EQ(sof_->m_iGFlag, 0);
}

TEST_F(SofTest, VerifyTimeStampComparesTheServersDigestWithTheDataText)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        MakeObject(mode);
        sof_->m_iGFlag = 1;
        server_.Script("verifyTsa", TsaDigest(sr::Digest("SHA1", "the data")));
        EXPECT_EQ(sof_->SOF_VerifyTimeStamp("the data", "TOKEN"), 0);
        EXPECT_EQ(Last().key, "verifyTsa");
        // The scripted reply stays in force for further calls, so the digest of "the data" now
        // meets another text and the comparison fails with 0x0B000410, which is stored as well as
        // returned.
        EXPECT_EQ(sof_->SOF_VerifyTimeStamp("other data", "TOKEN"), 0x0B000410);
        EXPECT_EQ(sof_->m_lErrCode, 0x0B000410);
        // An SM3 digest of the right text still fails: it has 32 bytes where SHA-1 gives 20, and
        // the reply is labelled SHA1.
        server_.Script("verifyTsa", TsaDigest(sr::Digest("SM3", "the data")));
        EXPECT_EQ(sof_->SOF_VerifyTimeStamp("the data", "TOKEN"), 0x0B000410);
        server_.Script("verifyTsa", sr::Svc("verifyTsa", ""));
        EXPECT_EQ(sof_->SOF_VerifyTimeStamp("the data", "TOKEN"), 0x0B000410);
        EXPECT_EQ(sof_->m_iTsaSignMode, 2);
    }
    MakeObject(1);
    server_.Script("verifyTsa", TsaDigest(sr::Digest("SHA1", "gex data")));
    // Both lengths are given as 1, yet the digest of all eight characters of "gex data" matches,
    // so in mode 1 the data length argument does not shorten the text.
    EXPECT_EQ(sof_->SOF_VerifyTimeStampGEx("gex data", 1, "TOKEN", 1), 0);
}

TEST_F(SofTest, MethodIdentifiersOfModeZero)
{
    MakeObject(0);
    char out[8] = "xxxxxxx";
    // A marker that is still 99 after the first call: success without an identifier leaves the
    // length alone, so a return of 0 is no proof that there is an answer.
    int outLen = 99;
    // The defaults ("sm2", "SHA1") match no identifier.
    EXPECT_EQ(sof_->SOF_GetSignMethod(out, &outLen), 0);
    EXPECT_EQ(outLen, 99);
    struct Case {
        const char* set;
        const char* want;
    };
    // The order matters. The unknown "12" is accepted with 0 but changes nothing, so the query
    // after it still gives 65538 from the case before. Placed first, it would meet the defaults,
    // which have no identifier.
    for (const Case& c : {Case{"65540", "65540"}, Case{"131585", "131585"}, Case{"65537", "65537"},
                          Case{"65538", "65538"}, Case{"12", "65538"}}) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(sof_->SOF_SetSignMethod(c.set), 0);
        outLen = sizeof(out);
        EXPECT_EQ(sof_->SOF_GetSignMethod(out, &outLen), 0);
        EXPECT_EQ(std::string(out, static_cast<size_t>(outLen)), c.want);
    }
    // The capacity is read: short gives 3106 and the length, a null buffer the length.
    outLen = 5;
    sof_->SOF_SetSignMethod("131585");
    EXPECT_EQ(sof_->SOF_GetSignMethod(out, &outLen), 3106);
    EXPECT_EQ(outLen, 6);
    // With a null buffer the capacity of 0 is not an error: the call only asks for the length.
    outLen = 0;
    EXPECT_EQ(sof_->SOF_GetSignMethod(nullptr, &outLen), 0);
    EXPECT_EQ(outLen, 6);

    outLen = 99;
    EXPECT_EQ(sof_->SOF_GetEncryptMethod(out, &outLen), 0);
    EXPECT_EQ(outLen, 0);
    EXPECT_EQ(sof_->SOF_SetEncryptMethod("1026"), 0);
    EXPECT_EQ(sof_->m_strSymmAlg, "SM4");
    EXPECT_EQ(sof_->m_strSymmMode, "cbc");
    outLen = sizeof(out);
    EXPECT_EQ(sof_->SOF_GetEncryptMethod(out, &outLen), 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(outLen)), "1026");
    // The unknown "9" is kept in m_strSofSymmAlg, but SOF_GetEncryptMethod works from m_strSymmAlg
    // and m_strSymmMode, which still say SM4 and cbc. The query therefore answers 1026 and not 9.
    EXPECT_EQ(sof_->SOF_SetEncryptMethod("9"), 0);
    EXPECT_EQ(sof_->m_strSofSymmAlg, "9");
    outLen = sizeof(out);
    EXPECT_EQ(sof_->SOF_GetEncryptMethod(out, &outLen), 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(outLen)), "1026");
    outLen = 3;
    EXPECT_EQ(sof_->SOF_GetEncryptMethod(out, &outLen), 3106);
    EXPECT_EQ(outLen, 4);
    // The mode is still cbc from 1026. This algorithm text has no identifier with it, so the call
    // succeeds with an empty answer.
    sof_->m_strSymmAlg = "Ssf33";
    outLen = sizeof(out);
    EXPECT_EQ(sof_->SOF_GetEncryptMethod(out, &outLen), 0);
    EXPECT_EQ(outLen, 0);
    sof_->m_strSymmAlg = "SSF33";
    sof_->m_strSymmMode = "MAC";
    outLen = sizeof(out);
    sof_->SOF_GetEncryptMethod(out, &outLen);
    EXPECT_EQ(std::string(out, static_cast<size_t>(outLen)), "528");
    EXPECT_EQ(server_.RequestCount(), 0u);
    EXPECT_EQ(sof_->m_iGFlag, 0);
}

TEST_F(SofTest, TrustListNamesGoOutAsBase64OfUtf8AndTheLocaleStays)
{
    MakeObject(0);
    const std::string utf8 = "\xE4\xBF\xA1\xE4\xBB\xBB\xE5\x88\x97\xE8\xA1\xA8";   // four CJK characters
    const std::string gbk = client_test::ToGbk(utf8);
    // A null second argument only asks for the current locale. The answer is copied into a string
    // because a later setlocale call may overwrite the buffer it points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    EXPECT_EQ(sof_->SOF_DelCertTrustList(gbk.c_str()), 0);
    EXPECT_EQ(Last().key, "operateCertTrust");
    EXPECT_EQ(Last().Header("operate"), "del");
    EXPECT_EQ(Last().body, sr::Base64(utf8));
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
    // The name of SOF_GetCertTrustList goes as given.
    char out[16];
    int outLen = sizeof(out);
    sof_->SOF_GetCertTrustList("plain", out, &outLen);
    EXPECT_EQ(Last().body, "plain");
}

TEST_F(SofTest, TrustListAnswersComeFromTheLastReplyWhenTheyFit)
{
    MakeObject(0);
    server_.Script("operateCertTrust", sr::Biz("", "0", "", {{"DSCERT", "CTL-CONTENT-0123456789"}}));
    char out[64] = {};
    int outLen = sizeof(out);
    EXPECT_EQ(sof_->SOF_GetCertTrustList("ctl", out, &outLen), 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(outLen)), "CTL-CONTENT-0123456789");
    char small[8] = "unset!!";
    // The list has 22 characters and the buffer 8. The call still returns 0, reports 22 and writes
    // nothing, so a caller has to compare the length with its capacity to know whether the buffer
    // was filled.
    outLen = sizeof(small);
    EXPECT_EQ(sof_->SOF_QueryCertTrustList("ctl", small, &outLen), 0);
    EXPECT_EQ(outLen, 22);
    EXPECT_EQ(std::string(small), "unset!!");
    // A failed query answers the server's error text.
    server_.Script("operateCertTrust", sr::Biz("", "3F1", "no such list"));
    outLen = sizeof(out);
    // The server's code text "3F1" is read as hexadecimal, 1009 in decimal, and the length now
    // describes the error text instead of a list.
    EXPECT_EQ(sof_->SOF_QueryCertTrustList("ctl", out, &outLen), 0x3F1);
    EXPECT_EQ(std::string(out, static_cast<size_t>(outLen)), "no such list");
}

TEST_F(SofTest, TrustListAnswersAreTheListEvenWhenTheReplyHasABody)
{
    MakeObject(0);
    const std::string list = "CTL-CONTENT-0123456789";
    struct Row {
        const char* method;
        std::function<int(CSOF_QivoPexa_ClientProc&, char*, int*)> call;
    };
    const Row rows[] = {
        {"SOF_GetCertTrustList", [](CSOF_QivoPexa_ClientProc& s, char* o, int* l) { return s.SOF_GetCertTrustList("ctl", o, l); }},
        {"SOF_GetCertTrustListAltNames", [](CSOF_QivoPexa_ClientProc& s, char* o, int* l) { return s.SOF_GetCertTrustListAltNames(o, l); }},
        {"SOF_QueryCertTrustList", [](CSOF_QivoPexa_ClientProc& s, char* o, int* l) { return s.SOF_QueryCertTrustList("ctl", o, l); }},
    };
    // WFk= is valid base64, for XY, and the bare XY lacks its padding. Either way the body must
    // not displace the list, which the reply carries in DSCERT.
    for (const std::string body : {"WFk=", "XY"}) {
        server_.Script("operateCertTrust", sr::Biz(body, "0", "", {{"DSCERT", list}}));
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.method) + " body " + body);
            char out[64] = {};
            int outLen = sizeof(out);
            EXPECT_EQ(row.call(*sof_, out, &outLen), 0);
            EXPECT_EQ(std::string(out, static_cast<size_t>(outLen)), list);
        }
    }
}

TEST_F(SofTest, ServerCertificateOfModeZeroIsANewZeroTerminatedBlock)
{
    MakeObject(0);
    server_.Script("querycert", sr::Biz("", "0", "", {{"DSCERT", "MIIBCERTTEXT"}}));
    Answer cert;
    EXPECT_EQ(sof_->SOF_GetServerCertificateGEx(1, &cert.text, &cert.len), 0);
    EXPECT_EQ(Last().key, "querycert");
    EXPECT_EQ(cert.Str(), "MIIBCERTTEXT");
    // The length, 12 for MIIBCERTTEXT, leaves out the terminating zero, which sits one past it.
    EXPECT_EQ(cert.text[cert.len], '\0');
    EXPECT_EQ(sof_->m_iGFlag, 1);
}

TEST_F(SofTest, SignatureTextsAreDecodedIntoACopy)
{
    MakeObject(0);
    // Decoding in place would write into this constant array, so the text has to be copied first.
    // Its 20 base64 characters give 15 bytes, the value checked in signdatalength.
    static const char kReadOnly[] = "c2lnbmF0dXJlIGJ5dGVz";   // lives in read-only memory
    const int rc = sof_->SOF_VerifySignedData("C", "data", kReadOnly);
    EXPECT_EQ(rc, sof_->m_lErrCode);
    EXPECT_EQ(Last().key, "p1verifysign");
    EXPECT_EQ(Last().Header("signdatalength"), "15");   // "signature bytes"
    EXPECT_STREQ(kReadOnly, "c2lnbmF0dXJlIGJ5dGVz");
    // Signature texts that cannot be decoded are refused with 1 before a request goes out, which
    // is why the count stays 0 up to the end.
    server_.ClearRequests();
    EXPECT_EQ(sof_->SOF_VerifySignedData("C", "data", "!!!"), 1);
    EXPECT_EQ(sof_->SOF_VerifySignedFileGEx("C", "/tmp/x", ""), 1);
    EXPECT_EQ(sof_->SOF_VerifySignedDataByP7("***"), 1);
    EXPECT_EQ(sof_->m_lErrCode, 1);
    EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST(SofErrorCodes, TableTranslatesItsSourceCodesAndNothingElse)
{
    size_t count = 0;
    const soferrors::Row* rows = soferrors::Rows(&count);
    std::map<uint32_t, size_t> perResult;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        // The rows must be ascending inclusive ranges without overlap, so that a code belongs to
        // at most one row.
        ASSERT_LE(rows[i].first, rows[i].last);
        if (i > 0)
            ASSERT_LT(rows[i - 1].last, rows[i].first);
        perResult[rows[i].result] += rows[i].last - rows[i].first + 1;
        total += rows[i].last - rows[i].first + 1;
        // The end is tested inside the loop, after use. A row may end at 0xFFFFFFFF, the unsigned
        // form of -1, where a condition c <= last would hold for ever because c wraps round to 0.
        for (uint32_t c = rows[i].first;; ++c) {
            EXPECT_EQ(soferrors::Translate(static_cast<int>(c)), static_cast<int>(rows[i].result));
            if (c == rows[i].last)
                break;
        }
    }
    // The 480 codes for 0x0B000001 and the 207 in the map below add up to 687, so the checks
    // together leave no room for a row with another result.
    EXPECT_EQ(total, 687u);
    EXPECT_EQ(perResult[0x0B000001], 480u);
    const std::map<uint32_t, size_t> counts = {
        {0x0B000002, 2},  {0x0B000003, 17}, {0x0B000007, 2},  {0x0B000011, 16}, {0x0B000012, 20},
        {0x0B000300, 1},  {0x0B000306, 2},  {0x0B000307, 1},  {0x0B000309, 7},  {0x0B000310, 35},
        {0x0B000403, 4},  {0x0B000405, 5},  {0x0B000406, 18}, {0x0B000407, 19}, {0x0B000408, 2},
        {0x0B000409, 6},  {0x0B000410, 7},  {0x0B000411, 11}, {0x0B000412, 6},  {0x0B000413, 1},
        {0x0B000414, 1},  {0x0B000417, 1},  {0x0B000418, 2},  {0x0B000419, 12}, {0x0B000422, 9},
    };
    for (const auto& c : counts)
        EXPECT_EQ(perResult[c.first], c.second) << std::hex << c.first;
    struct Case {
        int code;
        int want;
    };
    // Codes outside the table come back unchanged, among them 0, -5 and the already translated
    // 0x0B000419. 0xFF5C9586 and 0xFF5C9587 are neighbours with different results and would expose
    // a range boundary that is off by one.
    for (const Case& c : {Case{0, 0}, Case{3001, 3001}, Case{3106, 3106}, Case{3819, 3819}, Case{0x8120, 0x0B000001},
                          Case{-1, 0x0B000406}, Case{-2, 0x0B000407}, Case{-3, 0x0B000408}, Case{-4, 0x0B000001},
                          Case{-5, -5}, Case{static_cast<int>(0x90903001u), 0x0B000310},
                          Case{0x10000000, 0x0B000403}, Case{static_cast<int>(0xFF1C0001u), static_cast<int>(0xFF1C0001u)},
                          Case{static_cast<int>(0xFF5C9587u), 0x0B000310}, Case{static_cast<int>(0xFF5C9586u), 0x0B000001},
                          Case{0x0B000419, 0x0B000419}}) {
        EXPECT_EQ(soferrors::Translate(c.code), c.want) << std::hex << c.code;
    }
}

TEST_F(SofTest, EncryptDataUsesTheGivenCertificateAndEncryptDataGExTheConfiguredMode)
{
    // With this setting SOF_EncryptDataGEx answers -1 without a request, while SOF_EncryptData on
    // the same object still sends its envelop request.
    MakeObject(0, "[CreEnvePar]\r\nEncryptEnvelopCertId=3\r\n");
    char out[256];
    int outLen = sizeof(out);
    EXPECT_EQ(sof_->SOF_EncryptDataGEx("CERT", "data", 4, out, &outLen), -1);
    EXPECT_EQ(server_.RequestCount(), 0u);
    outLen = sizeof(out);
    sof_->SOF_EncryptData("CERT", "data", out, &outLen);
    EXPECT_EQ(server_.RequestCount(), 1u);
    EXPECT_EQ(Last().key, "envelop");
}

TEST_F(SofTest, InitCertAppPolicySetsNoServer)
{
    MakeObject(1);
    const std::string ip = sof_->m_strServerIP;
    EXPECT_EQ(sof_->SOF_InitCertAppPolicy("any"), 0);
    EXPECT_EQ(sof_->m_strServerIP, ip);
}

TEST_F(SofTest, GetLastErrorTranslatesWithoutChangingTheObject)
{
    MakeObject(1);
    sof_->m_lErrCode = -1;
    EXPECT_EQ(sof_->SOF_GetLastError(), 0x0B000406);
    // The second call shows that asking does not use up the code. GetErrorCodeEx then still gives
    // the raw -1, so the translation is made for the answer and not stored.
    EXPECT_EQ(sof_->SOF_GetLastError(), 0x0B000406);
    EXPECT_EQ(sof_->GetErrorCodeEx(), -1);
    EXPECT_EQ(sof_->m_iGFlag, 0);
}

}  // namespace
