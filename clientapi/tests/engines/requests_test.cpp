// The sign and verify engines against the fake signing server: what the recorded request carries for
// the configured values and the call's overrides, by request code and G flag; repetitions of failed
// sends; results decoded and copied out; the stored server error text.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "clientapi/tests/engines/engines_fixture.h"

using namespace engine_test;
using namespace fakeserver;
namespace sr = fakeserver::svcreplies;

namespace {

// For a service-identifier body, a name starting with '@' stands for an attribute instead of an
// element.
struct Expect {
    const char* name;   // a header of a business-type request, or an element of a service-identifier body
    std::string value;
};

struct Row {
    const char* title;
    int gFlag;
    std::function<void(CQivoClientProc&)> call;
    std::vector<Expect> expects;
};

class EngineRequests : public EngineTest {
protected:
    // The values differ from the overrides in the table, for example SHA256 here and SM3 in a
    // call, so a recorded request shows which of the two was used.
    void Configure(CQivoClientProc& p)
    {
        p.m_strSignCertAlias = "signer-1";
        p.m_strEncCertAlias = "enc-1";
        p.m_strDigestAlg = "SHA256";
        p.m_strEncAlg = "SM4";
        p.m_iencryptEnvelopCertId = 1;
        p.m_iEnvelopMode = 2;
        p.m_iP1VerifyMode = 2;
        p.m_iTsaSignMode = 2;
        p.m_strReturnType = "STF_TIME_OF_STAMP";
        p.m_iQueryCertId = 0;
        p.m_strQueryCertAlias = "query-1";
        p.m_strQueryCertAsymmAlg = "rsa";
        p.m_strQueryCertType = "SC";
    }

    // A client object on the server registry (IsUsedNewTCP) with retrytimes 2, and count connections
    // when count is not 0.
    void UseRegistry(CQivoClientProc& p, int count = 0)
    {
        // Has to come first: Point turns the registry off and sets the retries to 0, which would
        // undo the lines below.
        Point(p);
        p.m_bIsUsedNewTCP = true;
        p.m_iRetryTimes = 2;
        p.m_iProbe = 0;
        // With count 0 the object keeps its own connection limits.
        if (count != 0) {
            p.m_iMaxSocks = count;
            p.m_iMinSocks = count;
        }
        // A failed ASSERT leaves only this helper, so the calling test still runs on.
        ASSERT_EQ(p.SetServerInfo(server_->Address().c_str(), server_->Port()), 0);
    }

    // With G flag 1 the values travel as headers; otherwise they are looked up in the body.
    std::string Value(const RecordedRequest& r, int gFlag, const std::string& name)
    {
        if (gFlag == 1)
            return r.Header(name);
        // Reads the first character, so the name must not be empty.
        if (name.front() == '@') {   // an attribute: "@name" looks for name="value"
            // "@type" becomes type=" and the first match anywhere in the body counts, whichever
            // element it belongs to.
            const std::string key = name.substr(1) + "=\"";
            const size_t at = r.body.find(key);
            // A missing attribute gives a text that no row expects, so it cannot pass for an empty
            // value.
            if (at == std::string::npos)
                return "<none>";
            const size_t start = at + key.size();
            return r.body.substr(start, r.body.find('"', start) - start);
        }
        return sr::Element(r.body, name);
    }
};

TEST_F(EngineRequests, RecordedRequestsCarryConfigurationAndOverrides)
{
    // The calls in the table capture these by reference, so they are declared before it and live
    // as long as it does.
    char out[256];
    int outLen = sizeof(out);
    // 12 characters, the length written out in the calls below and expected as totallength; keep
    // them in step.
    const std::string data = "data to sign";
    // An empty argument falls back to the configured value and a filled one wins. The detached
    // signature sends app-7 as its ApplyID, while the P1 signature, given an empty name, sends
    // signer-1 but with SM3 in place of SHA256. The time stamp called with mode 1 goes out as
    // rfc2630 although mode 2 is configured.
    const std::vector<Row> rows = {
        {"svcid detached signature", 0,
         [&](CQivoClientProc& p) { p.DetachSignEx("app-7", data.c_str(), 12, out, &outLen); },
         {{"ApplyID", "app-7"}, {"DSDigestALG", "SHA256"}, {"PlainData", sr::Base64(data)}}},
        {"svcid P1 signature with a digest name", 0,
         [&](CQivoClientProc& p) { p.P1SignEx("", "SM3", data.c_str(), 12, out, &outLen); },
         {{"ApplyID", "signer-1"}, {"DSDigestALG", "SM3"}}},
        {"svcid envelope", 0,
         [&](CQivoClientProc& p) { p.EncryptEnvelopEx("", data.c_str(), 12, out, &outLen); },
         {{"@encryptEnvelopCertId", "dsCert"}, {"EncAlg", "SM4"}, {"@type", "encAfterDec"}, {"alias", "enc-1"}}},
        {"svcid time stamp in the older format", 0,
         [&](CQivoClientProc& p) { p.TsaSignEx("", data.c_str(), 12, out, &outLen, 1); },
         {{"@type", "rfc2630"}, {"PlainData", sr::Base64(data)}}},
        {"svcid random", 0, [&](CQivoClientProc& p) { p.GetRandomEx(16, out, &outLen); }, {{"Length", "16"}}},
        {"svcid time-stamp query", 0, [&](CQivoClientProc& p) { p.TsaGet("sid-42", out, &outLen); },
         {{"Data", "sid-42"}}},
        {"svcid P1 verification", 0,
         [&](CQivoClientProc& p) { p.P1VerifyEx("cert-x", "SM3", "SIG", 3, const_cast<char*>(data.c_str()), 12); },
         {{"@paramType", "certDigest"}, {"VerifySignCertIssuerAndSN", "cert-x"}, {"DSDigestALG", "SM3"}}},
        {"business detached signature", 1,
         [&](CQivoClientProc& p) { p.DetachSignEx("", data.c_str(), 12, out, &outLen); },
         {{"businesstype", "detachsign"}, {"digestalg", "SHA256"}, {"certmode", "CertId"},
          {"messagebodytype", "first"}, {"totallength", "12"}}},
        {"business hash signature with its digest name", 1,
         [&](CQivoClientProc& p) { p.HashDetachSignGEx("", sr::Base64("0123456789abcdef0123").c_str(), 28, "SM3", out, &outLen); },
         {{"businesstype", "hashdetachsign"}, {"digestalg", "SM3"}}},
        {"business time-stamp detail", 1,
         [&](CQivoClientProc& p) { p.GetTSDetailGEx("", "1", data.c_str(), 12, "", out, &outLen); },
         {{"businesstype", "stfgettsdetail"}, {"returntype", "STF_TIME_OF_STAMP"}, {"tsatype", "rfc2630"}}},
        {"business time-stamp request keeps the request type", 1,
         [&](CQivoClientProc& p) { p.CreateTSRequestGEx("", data.c_str(), 12, 2, "", "SM3", out, &outLen); },
         {{"businesstype", "stfcreatetsrequest"}, {"withcert", "true"}, {"digestalg", "SM3"}}},
        {"business P1 verification", 1,
         [&](CQivoClientProc& p) { p.P1VerifyEx("", nullptr, "SIG", 3, const_cast<char*>(data.c_str()), 12); },
         {{"businesstype", "p1verifysign"}, {"certmode", "certDigest"}, {"signdatalength", "3"}}},
        {"business certificate query", 1,
         [&](CQivoClientProc& p) { p.QueryCertInfoGEx("sign", "", "", 1, nullptr); },
         {{"businesstype", "querycert"}, {"certuse", "SC"}, {"keyalgorithm", "rsa"}, {"certmode", "dsCert"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        // A new object for each row, so that an override stored by one call cannot show up in the
        // next request.
        CQivoClientProc proc;
        Point(proc);
        Configure(proc);
        proc.m_iGFlag = row.gFlag;
        server_->ClearRequests();
        // An earlier row may have replaced the capacity with a result length.
        outLen = sizeof(out);
        // The result is ignored because no replies are scripted. The request still goes out just
        // once, as Point sets the retries to 0.
        row.call(proc);
        ASSERT_EQ(server_->RequestCount(), 1u);
        const RecordedRequest r = Last();
        // The fixed target is checked only for service-identifier requests.
        if (row.gFlag == 0) {
            EXPECT_EQ(r.target, "/signserver");
        }
        for (const Expect& e : row.expects)
            EXPECT_EQ(Value(r, row.gFlag, e.name), e.value) << e.name;
    }
}

TEST_F(EngineRequests, OneShotSignGoesThreeTimesWhateverTheCodeAndVerifyOnlyAfterConnectOrReceive)
{
    // Two repetitions on top of the first send make the 3 requests expected below.
    proc_->m_iRetryTimes = 2;
    Fault close;
    close.kind = FaultKind::CloseNoReply;
    // Without a count the fault stays on for every request, so no repetition can succeed.
    server_->SetFault(close);
    char out[64];
    int outLen = sizeof(out);
    const int signCode = proc_->DetachSignEx("", "abc", 3, out, &outLen);
    EXPECT_NE(signCode, 0);
    EXPECT_EQ(server_->RequestCount(), 3u);

    server_->ClearRequests();
    // A writable array, because the verify calls take the data as a non-const pointer.
    char data[] = "abc";
    const int verifyCode = proc_->VerifyDetachedSignEx("SIG", data, 3);
    // Which code a connection closed without a reply gives is left open here; the expected count
    // follows from the code that was returned.
    const bool repeats = verifyCode == 3804 || verifyCode == 3807;
    EXPECT_EQ(server_->RequestCount(), repeats ? 3u : 1u) << verifyCode;

    // A reset reply is a receive failure: verification repeats it.
    Fault reset;
    reset.kind = FaultKind::Reset;
    // Replaces the earlier fault and hits two requests only, so the third send, the last one
    // allowed, receives the scripted reply.
    server_->SetFault(reset, 2);
    server_->Script("verifyDSign", sr::VerifyDSign("", sr::Base64("abc")));
    server_->ClearRequests();
    EXPECT_EQ(proc_->VerifyDetachedSignEx("SIG", data, 3), 0);
    EXPECT_EQ(server_->RequestCount(), 3u);
}

TEST_F(EngineRequests, RegistryConnectionRepeatsOnlyAfterConnectOrReceive)
{
    CQivoClientProc proc;
    UseRegistry(proc);
    server_->Script("doDSign", sr::DoDSign("U0lH"));
    Fault reset;
    reset.kind = FaultKind::Reset;
    // The first request is recorded and then reset, and the repetition is answered, which makes 2
    // requests and a result of 0.
    server_->SetFault(reset, 1);
    char out[64];
    int outLen = sizeof(out);
    EXPECT_EQ(proc.DetachSignEx("", "abc", 3, out, &outLen), 0);
    EXPECT_EQ(server_->RequestCount(), 2u);
    // The signature is delivered as the Base64 text of the reply, without decoding.
    EXPECT_EQ(std::string(out, outLen), "U0lH");
    proc.FinalizeServerConnect();
}

// The registry's connection is lost and cannot be made again: a refused connect (3804) is repeated
// and comes back once the server listens again; a connect that times out (3806) is not repeated.
TEST_F(EngineRequests, RegistryConnectionThatCannotReconnectGivesTheConnectCode)
{
    CQivoClientProc proc;
    // With a single connection there is no other one that could carry the request after the loss.
    UseRegistry(proc, 1);
    server_->Script("doDSign", sr::DoDSign("U0lH"));
    char out[64];
    int outLen = sizeof(out);

    // Refusing starts before the connection is cut, so the client finds no moment in which it
    // could connect again.
    ASSERT_TRUE(server_->SetRefusing(true));
    server_->ResetConnections();
    EXPECT_EQ(proc.DetachSignEx("", "abc", 3, out, &outLen), 3804);
    // No connection was made, so not even the repetitions reached the server.
    EXPECT_EQ(server_->RequestCount(), 0u);
    ASSERT_TRUE(server_->SetRefusing(false));
    outLen = sizeof(out);
    // The same object recovers by itself, with no new SetServerInfo. The count of 1 below belongs
    // to this call, since the refused one recorded nothing.
    EXPECT_EQ(proc.DetachSignEx("", "abc", 3, out, &outLen), 0);
    EXPECT_EQ(server_->RequestCount(), 1u);

    // The server is registered again after the time-out is changed, and while it still accepts
    // connections; dropping starts only afterwards.
    proc.m_iTimeOut = 1;
    ASSERT_EQ(proc.SetServerInfo(server_->Address().c_str(), server_->Port()), 0);
    ASSERT_TRUE(server_->SetDroppingConnects(true));
    server_->ResetConnections();
    // The limit of 2500 ms lies between one wait of about 1 s and the 3 s that two repetitions
    // would take.
    const auto start = std::chrono::steady_clock::now();
    outLen = sizeof(out);
    EXPECT_EQ(proc.DetachSignEx("", "abc", 3, out, &outLen), 3806);
    // One wait of the 1 s time-out; three when it were repeated.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    ASSERT_TRUE(server_->SetDroppingConnects(false));
    proc.FinalizeServerConnect();
}

TEST_F(EngineRequests, SignatureTextIsRebrokenIntoLinesOf64)
{
    // 130 characters fill two lines of 64 and leave 2. The breaks around the scripted text are
    // dropped, and none follows the last line, so 134 characters come back.
    const std::string sig(130, 'S');
    server_->Script("doDSign", sr::DoDSign("\r\n" + sig + "\r\n"));
    char out[512];
    int outLen = sizeof(out);
    ASSERT_EQ(proc_->AttachSignEx("", "abc", 3, out, &outLen), 0);
    EXPECT_EQ(std::string(out, outLen), std::string(64, 'S') + "\r\n" + std::string(64, 'S') + "\r\nSS");
}

TEST_F(EngineRequests, DecodedResultsAndValidationAnswers)
{
    // The reply carries the 16 bytes in Base64; unlike a signature, they are decoded before they
    // are copied out.
    server_->Script("genRandom", sr::GenRandom(sr::Base64("0123456789ABCDEF")));
    char out[64] = {};
    int outLen = sizeof(out);
    ASSERT_EQ(proc_->GetRandomEx(16, out, &outLen), 0);
    EXPECT_EQ(std::string(out, outLen), "0123456789ABCDEF");

    // An empty result sets the caller's length to 0.
    server_->Script("doDSign", sr::DoDSign(""));
    // Back to 64, since the previous call left 16 here and an untouched value must not look like a
    // result.
    outLen = sizeof(out);
    EXPECT_EQ(proc_->DetachSignEx("", "abc", 3, out, &outLen), 0);
    EXPECT_EQ(outLen, 0);

    struct Row {
        const char* answer;
        int code;
    } rows[] = {{"1", 0}, {"0", 3201}, {"garbage", 3201}, {"12", 12}};
    for (const Row& row : rows) {
        // The answer is wrapped in Base64, so it is decoded first and then read as a number.
        server_->Script("WSvalidateCert", sr::ValidateCert(sr::Base64(row.answer)));
        // Without an output buffer the answer's own code comes back, for example 12 for "12".
        EXPECT_EQ(proc_->SignRequest("cert", nullptr, 0, 22, nullptr, nullptr, 0, 0, 0, nullptr, nullptr), row.code)
            << row.answer;
        outLen = sizeof(out);
        // With an output buffer every failing answer turns into 3010, so "12" gives 3010 here and
        // 12 above; only a valid certificate gives 0 both ways.
        const int withCopy = proc_->SignRequest("cert", nullptr, 0, 22, out, &outLen, 0, 0, 0, nullptr, nullptr);
        EXPECT_EQ(withCopy, row.code == 0 ? 0 : 3010) << row.answer;
    }
}

TEST_F(EngineRequests, ServerTextOfABusinessFailureIsDeliveredOnce)
{
    proc_->m_iGFlag = 1;
    // The server's code is hexadecimal text: "3F1" is returned as 0x3F1, which is 1009.
    server_->Script("detachsign", sr::Biz("", "3F1", "the key is locked"));
    char out[64];
    int outLen = sizeof(out);
    const int code = proc_->DetachSignEx("", "abc", 3, out, &outLen);
    EXPECT_EQ(code, 0x3F1);
    char text[256] = {};
    int textLen = sizeof(text);
    // Reading the text also uses it up, so a caller has to keep it after the first read.
    ASSERT_EQ(proc_->GetErrorMessageEx(code, text, &textLen), 0);
    EXPECT_STREQ(text, "the key is locked");
    char again[256] = {};
    int againLen = sizeof(again);
    // The same code now gives a different text; the return value is left unchecked.
    proc_->GetErrorMessageEx(code, again, &againLen);
    EXPECT_STRNE(again, "the key is locked");

    // A success empties the stored text.
    server_->Script("detachsign", sr::Biz("SIGNED"));
    outLen = sizeof(out);
    EXPECT_EQ(proc_->DetachSignEx("", "abc", 3, out, &outLen), 0);
    EXPECT_EQ(std::string(out, outLen), "SIGNED");
    EXPECT_TRUE(proc_->m_strErrorMsg.empty());
}

TEST_F(EngineRequests, SignedEnvelopeOpensIntoTheCallersCapacity)
{
    // Opening takes two requests: the first reply yields the signed message, which the second
    // request sends on for verification, and that reply yields the content.
    server_->Script("verifyEnvelop", sr::VerifyDSign("", sr::Base64("SIGNED MESSAGE")));
    server_->Script("verifyDSign", sr::VerifyDSign("", sr::Base64("content here")));
    char small[4];
    int smallLen = sizeof(small);
    // The content needs 12 bytes and only 4 are offered: the call fails with 3106 but reports the
    // 12, so the caller can come back with a larger buffer.
    EXPECT_EQ(proc_->DecryptSignedEnvelopEx("ENVELOPE", small, &smallLen), 3106);
    EXPECT_EQ(smallLen, 12);
    char out[64];
    int outLen = sizeof(out);
    ASSERT_EQ(proc_->DecryptSignedEnvelopEx("ENVELOPE", out, &outLen), 0);
    EXPECT_EQ(std::string(out, outLen), "content here");
    // The last request is the verification, and it must carry the text obtained from the envelope.
    EXPECT_EQ(sr::Element(Last().body, "DSignData"), "SIGNED MESSAGE");
}

TEST_F(EngineRequests, AttachedContentAndServerDigestAreComparedByLengthAndBytes)
{
    // The server's digest is "abc" in every round. The second content starts with the same three
    // characters and a zero byte, so a comparison that stops at the zero would accept it; the
    // third has the right length but a different last byte.
    struct Row {
        std::string content;
        int code;
    } rows[] = {{"abc", 0}, {std::string("abc\0d", 5), 3001}, {"abd", 3001}};
    for (const Row& row : rows) {
        server_->Script("verifyDSign", sr::VerifyDSign("", sr::Base64(row.content)));
        server_->Script("doDigest", sr::Svc("doDigest", "<DigestData>abc</DigestData>"));
        EXPECT_EQ(proc_->VerifyAttachSignAndDigest(nullptr, "SIGNED", "data", 4), row.code);
    }
    // A missing signed text ends in the same code as a mismatch.
    EXPECT_EQ(proc_->VerifyAttachSignAndDigest(nullptr, nullptr, "data", 4), 3001);
}

TEST_F(EngineRequests, ArgumentChecksSendNothing)
{
    char out[16];
    int outLen = sizeof(out);
    // Which code is returned depends on the argument: 3009 for a zero length or null data here,
    // 3008 for an empty document or signature below.
    EXPECT_EQ(proc_->DetachSignEx("", "abc", 0, out, &outLen), 3009);
    EXPECT_EQ(proc_->VerifyDetachedSignEx("SIG", nullptr, 3), 3009);
    // The code of a refused call is kept in the object as well as returned.
    EXPECT_EQ(proc_->m_lErrCode, 3009);
    EXPECT_EQ(proc_->XmlEnvelopedVerifyGEx("<x/>", 0), 3008);
    EXPECT_EQ(proc_->VerifyAttachedSignEx("", out, &outLen), 3008);
    EXPECT_EQ(proc_->GetRandomEx(0, out, &outLen), 3009);
    // A null first argument is answered with -1 instead of one of the numbered codes.
    EXPECT_EQ(proc_->GetCSDigestEx(nullptr, "abc", 3, "SHA1", out, &outLen), -1);
    // The hash is expected in Base64, so "!!!" is rejected before anything is sent.
    EXPECT_EQ(proc_->HashDetachSignGEx("", "!!!", 3, "", out, &outLen), 3108);
    // Covers all the calls above at once, so a new refused case belongs before this line.
    EXPECT_EQ(server_->RequestCount(), 0u);
}

}  // namespace
