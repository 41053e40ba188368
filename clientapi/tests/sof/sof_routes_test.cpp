// The SOF methods of both modes against the fake signing server: what each sends (svcid or businesstype,
// parameter text, data) or that nothing goes out, the G flag afterwards and the side effects.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "clientapi/tests/sof/sof_fixture.h"

namespace {

using sof_test::SofTest;
namespace sr = fakeserver::svcreplies;
using Sof = CSOF_QivoPexa_ClientProc;

// One row of the tables: a single method call and what must be seen of it. Run makes an object in
// the given mode, makes the call, then checks the recorded request, the G flag and the side
// effects. In the tables of this file, mode 1 rows expect the flag at 0; in mode 0 it is 1 where a
// businesstype request goes out and 0 where an svcid request or nothing does.
struct Route {
    const char* method;
    int mode;
    // The returned code is dropped by Run, because a row is about the request. A row that cares
    // about the code checks it inside the lambda and returns 0.
    std::function<int(Sof&)> call;
    // Compared exactly and with case: verifyTsa and verifytsa are two different requests, the
    // first an svcid and the second a businesstype.
    std::string key;                    // svcid or businesstype; "" when nothing goes out
    int gAfter;                         // the G flag afterwards
    // Each text is looked for on its own; their order and place in the request are not checked.
    // With no texts only the key is compared.
    std::vector<std::string> carries;   // texts the request carries (headers or body)
    // May be null. It runs last, so it sees the object as the method left it.
    std::function<void(Sof&)> side;     // checks of the side effects
};

// Puts a request into one text, each header as "name: value" on its own line and then the body, so
// that one search covers both. Expected texts with a header name, such as "totallength: 10",
// depend on this colon and single space.
std::string Wire(const fakeserver::RecordedRequest& r)
{
    std::string all;
    for (const auto& h : r.headers)
        all += h.first + ": " + h.second + "\n";
    return all + r.body;
}

// Adds the files, the answer buffer and the table runner to the common fixture. The row lambdas
// write through the members below, so rows share them, while the SOF object is new for each row.
class SofRoutes : public SofTest {
protected:
    void SetUp() override
    {
        SofTest::SetUp();
        // The input file exists before a row runs; the output path is only a name, for a method to
        // fill.
        inFile_ = root_.Folder("files") + "/in.txt";
        client_test::WriteBytes(inFile_, "file content");
        outFile_ = root_.Path() + "/files/out.bin";
    }

    // before runs on each new object ahead of the method.
    void Run(const std::vector<Route>& routes, const std::function<void(Sof&)>& before = nullptr)
    {
        for (const Route& row : routes) {
            // All rows share the checks in this loop, so a failure would not say which method and
            // mode it belongs to without this trace.
            SCOPED_TRACE(std::string(row.method) + " mode " + std::to_string(row.mode));
            // A new object per row keeps a flag, alias or error code set by one method from
            // reaching the next.
            MakeObject(row.mode);
            if (before)
                before(*sof_);
            // Cleared last before the call, so requests from making the object or from the before
            // step do not count. With a before step that signs, the record would otherwise hold
            // two requests and the check for one would fail.
            server_.ClearRequests();
            // Methods may store the length of their answer here, so each row starts again with the
            // full capacity of 8192.
            outLen_ = sizeof(out_);
            row.call(*sof_);
            const auto requests = server_.Requests();
            // A row without a key claims that the method is settled locally. If something did go
            // out, the message shows the request; the test for an empty list keeps the message
            // itself from reading requests[0] when there is none.
            if (row.key.empty()) {
                EXPECT_EQ(requests.size(), 0u) << (requests.empty() ? "" : Wire(requests[0]));
            } else {
                // This has to be fatal, as the lines below read requests[0]. A wrong count
                // therefore ends Run and the remaining rows of the table are not run, whereas the
                // EXPECT checks let the table go on.
                ASSERT_EQ(requests.size(), 1u);
                EXPECT_EQ(requests[0].key, row.key) << Wire(requests[0]);
                for (const std::string& text : row.carries)
                    EXPECT_NE(Wire(requests[0]).find(text), std::string::npos) << text << "\n" << Wire(requests[0]);
            }
            // With SOF_DUMP set in the environment, the first request of each row is printed in
            // full, which helps when writing the expected texts of a new row. Rows that send
            // nothing print nothing.
            if (std::getenv("SOF_DUMP") && !requests.empty())
                std::printf("== %s %d\n%s\n", row.method, row.mode, Wire(requests[0]).c_str());
            // Checked for rows that send nothing as well: a method settled locally must not leave
            // the flag raised.
            EXPECT_EQ(sof_->m_iGFlag, row.gAfter);
            // A std::function made from nullptr is empty and would throw when called, so it is
            // tested first.
            if (row.side)
                row.side(*sof_);
        }
    }

    char out_[8192] = {};
    int outLen_ = sizeof(out_);
    // For the methods that take the address of the answer pointer. It starts out pointing at out_,
    // so they are handed a pointer that is not null.
    char* outRef_ = out_;
    std::string inFile_;
    std::string outFile_;
};

const std::string kCert = "CERT-TEXT";
// Ten characters, which is the length the rows pass as 10 and the value expected in "totallength:
// 10".
const std::string kData = "plain-data";
// Must decode, because mode 0 refuses signature text that is not base64 before a request goes out.
// Its 15 bytes become 20 characters, the length the message verification rows pass.
const std::string kSign = sr::Base64("signature bytes");

}  // namespace

TEST_F(SofRoutes, ServerSideMethodsOfBothModes)
{
    // These pointers stay valid for the whole table, since the strings are constants of the file.
    // The rows capture them by reference, which holds only because Run finishes before this
    // function returns.
    const char* cert = kCert.c_str();
    const char* data = kData.c_str();
    const char* sign = kSign.c_str();
    // Returns the check itself as a lambda. The wanted text is captured by value, as the reference
    // argument may be a temporary that is gone when Run calls the check.
    auto alias = [](const std::string& want) { return [want](Sof& s) { EXPECT_EQ(s.m_strSignCertAlias, want); }; };
    // m_strRequestCert holds more than certificates: rows below expect a ciphertext or a
    // time-stamp token in it after the call.
    auto requestCert = [](const std::string& want) { return [want](Sof& s) { EXPECT_EQ(s.m_strRequestCert, want); }; };
    // A refusal does not undo what was set along the way: SOF_CreateTimeStampResponse answers
    // 0x0B000002 in mode 0 and still leaves m_iTsaSignMode at 2, just as SOF_GetTimeStampInfo
    // still stores its token.
    auto tsaMode2 = [](Sof& s) { EXPECT_EQ(s.m_iTsaSignMode, 2); };
    auto p1Mode1 = [](Sof& s) { EXPECT_EQ(s.m_iP1VerifyMode, 1); };
    // The answer for a method the mode does not offer. It is looked up in m_lErrCode in addition
    // to the returned value, so the refusal must be stored too.
    auto notSupported = [](Sof& s) { EXPECT_EQ(s.m_lErrCode, 0x0B000002); };
    // Methods come in pairs, mode 0 then mode 1. Mode 0 is not the same as the G route:
    // SOF_EncryptFileGEx sends envelop there, while SOF_EncryptFile sends the svcid WSdoSymEncrypt
    // in both modes. SOF_GetServerCertificateGEx starts from a null pointer in mode 0 because that
    // route returns a new block, which the row frees; in mode 1 it gets outRef_. SOF_SetWebAppName
    // sets the code 77 inside its row, since the object does not exist before Run makes it, and
    // must hand that code back unchanged.
    const std::vector<Route> routes = {
        {"SOF_GetRandomGEx", 0, [&](Sof& s) { return s.SOF_GetRandomGEx(16, &outRef_, &outLen_); }, "generateRandom", 1, {"16"}, nullptr},
        {"SOF_GetRandomGEx", 1, [&](Sof& s) { return s.SOF_GetRandomGEx(16, &outRef_, &outLen_); }, "genRandom", 0, {"<Length>16</Length>"}, nullptr},
        {"SOF_GetServerCertificateGEx", 0, [&](Sof& s) { char* c = nullptr; int n = 0; int rc = s.SOF_GetServerCertificateGEx(1, &c, &n); std::free(c); return rc; }, "querycert", 1, {}, nullptr},
        {"SOF_GetServerCertificateGEx", 1, [&](Sof& s) { return s.SOF_GetServerCertificateGEx(2, &outRef_, &outLen_); }, "WSgetServerCertificate", 0, {"2"}, nullptr},
        {"SOF_SetConfigFilePath", 0, [&](Sof& s) { return s.SOF_SetConfigFilePath(root_.SystemDir().c_str()); }, "", 0, {}, nullptr},
        {"SOF_SetConfigFilePath", 1, [&](Sof& s) { return s.SOF_SetConfigFilePath(root_.SystemDir().c_str()); }, "", 0, {}, nullptr},
        {"SOF_SetXMLSign_ModeEx", 0, [&](Sof& s) { return s.SOF_SetXMLSign_ModeEx(1); }, "", 0, {}, [](Sof& s) { EXPECT_EQ(s.m_iXmlSignMode, 1); }},
        {"SOF_SetXMLSign_ModeEx", 1, [&](Sof& s) { return s.SOF_SetXMLSign_ModeEx(1); }, "", 0, {}, [](Sof& s) { EXPECT_EQ(s.m_iXmlSignMode, 1); }},
        {"SOF_SetEncrypt_ModeEx", 0, [&](Sof& s) { return s.SOF_SetEncrypt_ModeEx(3); }, "", 0, {}, [](Sof& s) { EXPECT_EQ(s.m_iencryptEnvelopCertId, 3); }},
        {"SOF_SetEncrypt_ModeEx", 1, [&](Sof& s) { return s.SOF_SetEncrypt_ModeEx(3); }, "", 0, {}, [](Sof& s) { EXPECT_EQ(s.m_iencryptEnvelopCertId, 3); }},
        {"SOF_DecryptFileGEx", 0, [&](Sof& s) { return s.SOF_DecryptFileGEx(cert, inFile_.c_str(), outFile_.c_str()); }, "decryptenvelop", 1, {}, nullptr},
        {"SOF_DecryptFileGEx", 1, [&](Sof& s) { return s.SOF_DecryptFileGEx(cert, inFile_.c_str(), outFile_.c_str()); }, "WSdoSymDecrypt", 0, {}, nullptr},
        {"SOF_EncryptFileGEx", 0, [&](Sof& s) { return s.SOF_EncryptFileGEx(cert, inFile_.c_str(), outFile_.c_str()); }, "envelop", 1, {}, nullptr},
        {"SOF_EncryptFileGEx", 1, [&](Sof& s) { return s.SOF_EncryptFileGEx(cert, inFile_.c_str(), outFile_.c_str()); }, "WSdoSymEncrypt", 0, {}, nullptr},
        {"SOF_VerifySignedDataGEx", 0, [&](Sof& s) { return s.SOF_VerifySignedDataGEx(cert, data, 10, "SIG", 3); }, "p1verifysign", 1, {}, nullptr},
        {"SOF_VerifySignedDataGEx", 1, [&](Sof& s) { return s.SOF_VerifySignedDataGEx(cert, data, 10, "SIG", 3); }, "verifyDSign", 0, {}, p1Mode1},
        {"SOF_EncryptDataGEx", 0, [&](Sof& s) { return s.SOF_EncryptDataGEx(cert, data, 10, out_, &outLen_); }, "envelop", 1, {}, nullptr},
        {"SOF_EncryptDataGEx", 1, [&](Sof& s) { return s.SOF_EncryptDataGEx(cert, data, 10, out_, &outLen_); }, "WSdoSymEncrypt", 0, {sr::Base64(kData)}, nullptr},
        {"SOF_EncryptData", 0, [&](Sof& s) { return s.SOF_EncryptData(cert, data, out_, &outLen_); }, "envelop", 1, {}, nullptr},
        {"SOF_EncryptData", 1, [&](Sof& s) { return s.SOF_EncryptData(cert, data, out_, &outLen_); }, "WSdoSymEncrypt", 0, {sr::Base64(kData)}, nullptr},
        {"SOF_DecryptData", 0, [&](Sof& s) { return s.SOF_DecryptData("key-1", "CIPHER", out_, &outLen_); }, "decryptenvelop", 1, {}, requestCert("CIPHER")},
        {"SOF_DecryptData", 1, [&](Sof& s) { return s.SOF_DecryptData("key-1", "CIPHER", out_, &outLen_); }, "WSdoSymDecrypt", 0, {"<Key>" + sr::Base64("key-1") + "</Key>"}, requestCert("CIPHER")},
        {"SOF_DecryptFile", 0, [&](Sof& s) { return s.SOF_DecryptFile(cert, inFile_.c_str(), outFile_.c_str()); }, "WSdoSymDecrypt", 0, {}, nullptr},
        {"SOF_DecryptFile", 1, [&](Sof& s) { return s.SOF_DecryptFile(cert, inFile_.c_str(), outFile_.c_str()); }, "WSdoSymDecrypt", 0, {}, nullptr},
        {"SOF_EncryptFile", 0, [&](Sof& s) { return s.SOF_EncryptFile(cert, inFile_.c_str(), outFile_.c_str()); }, "WSdoSymEncrypt", 0, {}, nullptr},
        {"SOF_EncryptFile", 1, [&](Sof& s) { return s.SOF_EncryptFile(cert, inFile_.c_str(), outFile_.c_str()); }, "WSdoSymEncrypt", 0, {}, nullptr},
        {"SOF_VerifySignedFile", 0, [&](Sof& s) { return s.SOF_VerifySignedFile(cert, inFile_.c_str(), sign); }, "p1verifysign", 1, {}, alias(kCert)},
        {"SOF_VerifySignedFile", 1, [&](Sof& s) { return s.SOF_VerifySignedFile(cert, inFile_.c_str(), sign); }, "verifyDSign", 0, {}, alias(kCert)},
        {"SOF_InitCertAppPolicy", 0, [&](Sof& s) { EXPECT_EQ(s.SOF_InitCertAppPolicy("policy"), 0); return 0; }, "", 0, {}, nullptr},
        {"SOF_InitCertAppPolicy", 1, [&](Sof& s) { EXPECT_EQ(s.SOF_InitCertAppPolicy("policy"), 0); return 0; }, "", 0, {}, nullptr},
        {"SOF_P7BCertUpload", 0, [&](Sof& s) { return s.SOF_P7BCertUpload("ctl-a", inFile_.c_str()); }, "WSsetCTL", 0, {}, nullptr},
        {"SOF_P7BCertUpload", 1, [&](Sof& s) { return s.SOF_P7BCertUpload("ctl-a", inFile_.c_str()); }, "WSsetCTL", 0, {}, nullptr},
        {"SOF_P7BCertDownload", 0, [&](Sof& s) { return s.SOF_P7BCertDownload("ctl-a", 0, 0); }, "WSqueryCTL", 0, {}, nullptr},
        {"SOF_P7BCertDownload", 1, [&](Sof& s) { return s.SOF_P7BCertDownload("ctl-a", 0, 0); }, "WSqueryCTL", 0, {}, nullptr},
        {"SOF_P7BCertQuery", 0, [&](Sof& s) { return s.SOF_P7BCertQuery(0, 0); }, "WSqueryCTLAltNames", 0, {}, nullptr},
        {"SOF_P7BCertQuery", 1, [&](Sof& s) { return s.SOF_P7BCertQuery(0, 0); }, "WSqueryCTLAltNames", 0, {}, nullptr},
        {"SOF_P7BCertDelete", 0, [&](Sof& s) { return s.SOF_P7BCertDelete("ctl-a"); }, "WSdelCTL", 0, {}, nullptr},
        {"SOF_P7BCertDelete", 1, [&](Sof& s) { return s.SOF_P7BCertDelete("ctl-a"); }, "WSdelCTL", 0, {}, nullptr},
        {"SOF_PubKeyEncrypt", 0, [&](Sof& s) { return s.SOF_PubKeyEncrypt(data, cert, 0, 0); }, "WSpubKeyEncrypt", 0, {}, nullptr},
        {"SOF_PubKeyEncrypt", 1, [&](Sof& s) { return s.SOF_PubKeyEncrypt(data, cert, 0, 0); }, "WSpubKeyEncrypt", 0, {}, nullptr},
        {"SOF_PriKeyDecrypt", 0, [&](Sof& s) { return s.SOF_PriKeyDecrypt("CIPHER", 0, 0); }, "WSpriKeyDecrypt", 0, {}, nullptr},
        {"SOF_PriKeyDecrypt", 1, [&](Sof& s) { return s.SOF_PriKeyDecrypt("CIPHER", 0, 0); }, "WSpriKeyDecrypt", 0, {}, nullptr},
        {"SOF_GetRandom", 0, [&](Sof& s) { return s.SOF_GetRandom(24, out_, &outLen_); }, "genRandom", 0, {"<Length>24</Length>"}, nullptr},
        {"SOF_GetRandom", 1, [&](Sof& s) { return s.SOF_GetRandom(24, out_, &outLen_); }, "genRandom", 0, {"<Length>24</Length>"}, nullptr},
        {"SOF_GetServerCertificate", 0, [&](Sof& s) { return s.SOF_GetServerCertificate(1, out_, &outLen_); }, "WSgetServerCertificate", 0, {}, nullptr},
        {"SOF_GetServerCertificate", 1, [&](Sof& s) { return s.SOF_GetServerCertificate(1, out_, &outLen_); }, "WSgetServerCertificate", 0, {}, nullptr},
        {"SOF_GetCertInfo", 0, [&](Sof& s) { return s.SOF_GetCertInfo(cert, 7, out_, &outLen_); }, "WSgetCertInfo", 0, {kCert}, requestCert(kCert)},
        {"SOF_GetCertInfo", 1, [&](Sof& s) { return s.SOF_GetCertInfo(cert, 7, out_, &outLen_); }, "WSgetCertInfo", 0, {kCert}, requestCert(kCert)},
        {"SOF_GetCertInfoByOid", 0, [&](Sof& s) { return s.SOF_GetCertInfoByOid(cert, "2.5.4.3", out_, &outLen_); }, "WSgetCertInfoByOid", 0, {"2.5.4.3"}, requestCert(kCert)},
        {"SOF_GetCertInfoByOid", 1, [&](Sof& s) { return s.SOF_GetCertInfoByOid(cert, "2.5.4.3", out_, &outLen_); }, "WSgetCertInfoByOid", 0, {"2.5.4.3"}, requestCert(kCert)},
        {"SOF_ValidateCert", 0, [&](Sof& s) { EXPECT_EQ(s.SOF_ValidateCert(cert), 0x0B000002); return 0; }, "", 0, {}, notSupported},
        {"SOF_ValidateCert", 1, [&](Sof& s) { return s.SOF_ValidateCert(cert); }, "WSvalidateCert", 0, {kCert}, nullptr},
        {"SOF_GetTimeStampInfo", 0, [&](Sof& s) { EXPECT_EQ(s.SOF_GetTimeStampInfo("TOKEN", 1, out_, &outLen_), 0x0B000002); return 0; }, "", 0, {}, requestCert("TOKEN")},
        {"SOF_GetTimeStampInfo", 1, [&](Sof& s) { return s.SOF_GetTimeStampInfo("TOKEN", 1, out_, &outLen_); }, "WSparseTimeStamp", 0, {"TOKEN"}, requestCert("TOKEN")},
        {"SOF_CreateTimeStampResponse", 0, [&](Sof& s) { EXPECT_EQ(s.SOF_CreateTimeStampResponse("REQ", out_, &outLen_), 0x0B000002); return 0; }, "", 0, {}, tsaMode2},
        {"SOF_CreateTimeStampResponse", 1, [&](Sof& s) { return s.SOF_CreateTimeStampResponse("REQ", out_, &outLen_); }, "WScreateTimeStampResponse", 0, {"REQ"}, tsaMode2},
        {"SOF_GetP7SignDataInfo", 0, [&](Sof& s) { EXPECT_EQ(s.SOF_GetP7SignDataInfo("P7", 2, out_, &outLen_), 0x0B000002); return 0; }, "", 0, {}, notSupported},
        {"SOF_GetP7SignDataInfo", 1, [&](Sof& s) { return s.SOF_GetP7SignDataInfo("P7", 2, out_, &outLen_); }, "WSgetP7SignDataInfo", 0, {}, nullptr},
        {"SOF_QueryCertTrustListAltNames", 0, [&](Sof& s) { EXPECT_EQ(s.SOF_QueryCertTrustListAltNames(out_, &outLen_), 0x0B000002); return 0; }, "", 0, {}, notSupported},
        {"SOF_QueryCertTrustListAltNames", 1, [&](Sof& s) { return s.SOF_QueryCertTrustListAltNames(out_, &outLen_); }, "WSqueryCTLAltNames", 0, {}, nullptr},
        {"SOF_SetWebAppName", 0, [&](Sof& s) { s.m_lErrCode = 77; EXPECT_EQ(s.SOF_SetWebAppName("app"), 77); return 0; }, "", 0, {}, nullptr},
        {"SOF_SetWebAppName", 1, [&](Sof& s) { s.m_lErrCode = 77; EXPECT_EQ(s.SOF_SetWebAppName("app"), 77); return 0; }, "", 0, {}, nullptr},
    };
    // 31 methods in two modes. The number catches a row that is dropped by accident, so a new
    // method has to raise it by two.
    EXPECT_EQ(routes.size(), 62u);
    Run(routes);
}

// A G route before a service-side method of mode 0 changes nothing of what the method sends.
TEST_F(SofRoutes, ModeZeroServerMethodsSendTheSameAfterAGRoute)
{
    const char* cert = kCert.c_str();
    // Mode 0 methods that use the service route, with the keys and texts of the first table. The
    // expected flag is 0 although each row starts with 1, so the method itself must lower it; a
    // flag left up would show in the flag check of Run.
    const std::vector<Route> routes = {
        {"SOF_GetRandom", 0, [&](Sof& s) { return s.SOF_GetRandom(24, out_, &outLen_); }, "genRandom", 0, {"<Length>24</Length>"}, nullptr},
        {"SOF_GetServerCertificate", 0, [&](Sof& s) { return s.SOF_GetServerCertificate(1, out_, &outLen_); }, "WSgetServerCertificate", 0, {}, nullptr},
        {"SOF_GetCertInfo", 0, [&](Sof& s) { return s.SOF_GetCertInfo(cert, 7, out_, &outLen_); }, "WSgetCertInfo", 0, {kCert}, nullptr},
        {"SOF_GetCertInfoByOid", 0, [&](Sof& s) { return s.SOF_GetCertInfoByOid(cert, "2.5.4.3", out_, &outLen_); }, "WSgetCertInfoByOid", 0, {"2.5.4.3"}, nullptr},
        {"SOF_DecryptFile", 0, [&](Sof& s) { return s.SOF_DecryptFile(cert, inFile_.c_str(), outFile_.c_str()); }, "WSdoSymDecrypt", 0, {}, nullptr},
        {"SOF_EncryptFile", 0, [&](Sof& s) { return s.SOF_EncryptFile(cert, inFile_.c_str(), outFile_.c_str()); }, "WSdoSymEncrypt", 0, {}, nullptr},
        {"SOF_P7BCertUpload", 0, [&](Sof& s) { return s.SOF_P7BCertUpload("ctl-a", inFile_.c_str()); }, "WSsetCTL", 0, {}, nullptr},
        {"SOF_P7BCertDelete", 0, [&](Sof& s) { return s.SOF_P7BCertDelete("ctl-a"); }, "WSdelCTL", 0, {}, nullptr},
        {"SOF_PubKeyEncrypt", 0, [&](Sof& s) { return s.SOF_PubKeyEncrypt(kData.c_str(), cert, 0, 0); }, "WSpubKeyEncrypt", 0, {}, nullptr},
        {"SOF_PriKeyDecrypt", 0, [&](Sof& s) { return s.SOF_PriKeyDecrypt("CIPHER", 0, 0); }, "WSpriKeyDecrypt", 0, {}, nullptr},
    };
    // Runs after MakeObject and before the requests are cleared, so the p1sign request of this
    // signature is not counted against the row.
    Run(routes, [](Sof& s) {
        char signature[512];
        int signatureLen = sizeof(signature);
        s.SOF_SignData("signed before", signature, &signatureLen);
        // The starting condition of the test: with the flag at 0 the rows would pass without
        // showing anything. A failure here leaves only the lambda, so the row itself still runs.
        ASSERT_EQ(s.m_iGFlag, 1);
    });
}

// Beyond the requests, this table follows m_strSignCertAlias. In mode 1 the rows that start with
// it end without it; in mode 0 it depends on the method.
TEST_F(SofRoutes, SigningMethodsOfBothModes)
{
    const char* cert = kCert.c_str();
    const char* data = kData.c_str();
    const char* sign = kSign.c_str();
    // The base64 text of the 20-byte SHA-1 digest of all ten characters. In mode 1 the time-stamp
    // request carries this digest, and still the same one when 99 is given as the length.
    const std::string sha1 = sr::Base64(sr::Digest("SHA1", kData));
    auto aliasCleared = [](Sof& s) { EXPECT_EQ(s.m_strSignCertAlias, ""); };
    // Expected in mode 0 from SOF_SignDataGEx, SOF_SignFileGEx, SOF_signMessageGEx and
    // SOF_verifySignedMessageGEx. The name ending is no guide, as the two detached GEx methods
    // drop the alias in mode 0 too.
    auto aliasKept = [](Sof& s) { EXPECT_EQ(s.m_strSignCertAlias, "cfg-alias"); };
    auto tsaMode2 = [](Sof& s) { EXPECT_EQ(s.m_iTsaSignMode, 2); };
    auto notSupported = [](Sof& s) { EXPECT_EQ(s.m_lErrCode, 0x0B000002); };
    // Every row starts from the configured alias "cfg-alias".
    auto withAlias = [](std::function<int(Sof&)> call) {
        return [call](Sof& s) {
            // A known text, so that an alias the method keeps can be told from one that was never
            // set.
            s.m_strSignCertAlias = "cfg-alias";
            return call(s);
        };
    };
    // Where a length does not fit the text in these rows, the text decides: SOF_SignDataGEx is
    // given 99 for ten characters and mode 0 sends totallength 10. The two detached methods are
    // refused in mode 1 with 0x0B000002, but the alias is gone all the same. The identifier
    // methods work inside the object in mode 0 and ask the server in mode 1; setting 65540 in mode
    // 0 gives the digest sha256. In mode 0 SOF_GetCertTrustList sends its name as given, whereas
    // SOF_QueryCertTrustList, SOF_DelCertTrustList and SOF_SetCertTrustList send it as base64.
    const std::vector<Route> routes = {
        {"SOF_SignData", 0, withAlias([&](Sof& s) { return s.SOF_SignData(data, out_, &outLen_); }), "p1sign", 1, {}, aliasCleared},
        {"SOF_SignData", 1, withAlias([&](Sof& s) { return s.SOF_SignData(data, out_, &outLen_); }), "doDSign", 0, {sr::Base64(kData)}, aliasCleared},
        {"SOF_SignDataGEx", 0, withAlias([&](Sof& s) { return s.SOF_SignDataGEx("cid", data, 99, out_, &outLen_); }), "p1sign", 1, {"certinfo: " + sr::Base64("cid"), "totallength: 10"}, aliasKept},
        {"SOF_SignDataGEx", 1, withAlias([&](Sof& s) { return s.SOF_SignDataGEx("cid", data, 99, out_, &outLen_); }), "doDSign", 0, {sr::Base64(kData)}, aliasCleared},
        {"SOF_VerifySignedData", 0, [&](Sof& s) { return s.SOF_VerifySignedData(cert, data, sign); }, "p1verifysign", 1, {}, nullptr},
        {"SOF_VerifySignedData", 1, [&](Sof& s) { return s.SOF_VerifySignedData(cert, data, sign); }, "verifyDSign", 0, {kSign}, nullptr},
        {"SOF_VerifySignedFileGEx", 0, [&](Sof& s) { return s.SOF_VerifySignedFileGEx(cert, inFile_.c_str(), sign); }, "p1verifysign", 1, {}, nullptr},
        {"SOF_VerifySignedFileGEx", 1, [&](Sof& s) { return s.SOF_VerifySignedFileGEx(cert, inFile_.c_str(), sign); }, "verifyDSign", 0, {}, [](Sof& s) { EXPECT_EQ(s.m_strSignCertAlias, kCert); }},
        {"SOF_SignFile", 0, withAlias([&](Sof& s) { return s.SOF_SignFile(inFile_.c_str(), out_, &outLen_); }), "p1sign", 1, {}, aliasCleared},
        {"SOF_SignFile", 1, withAlias([&](Sof& s) { return s.SOF_SignFile(inFile_.c_str(), out_, &outLen_); }), "doDSign", 0, {}, aliasCleared},
        {"SOF_SignFileGEx", 0, withAlias([&](Sof& s) { return s.SOF_SignFileGEx(inFile_.c_str(), out_, &outLen_); }), "p1sign", 1, {}, aliasKept},
        {"SOF_SignFileGEx", 1, withAlias([&](Sof& s) { return s.SOF_SignFileGEx(inFile_.c_str(), out_, &outLen_); }), "doDSign", 0, {}, aliasCleared},
        {"SOF_SignDataByP7", 0, withAlias([&](Sof& s) { return s.SOF_SignDataByP7(data, out_, &outLen_); }), "attachsign", 1, {}, aliasCleared},
        {"SOF_SignDataByP7", 1, withAlias([&](Sof& s) { return s.SOF_SignDataByP7(data, out_, &outLen_); }), "doDSign", 0, {sr::Base64(kData)}, aliasCleared},
        {"SOF_VerifySignedDataByP7", 0, withAlias([&](Sof& s) { return s.SOF_VerifySignedDataByP7(sign); }), "attachverifysign", 1, {}, aliasCleared},
        {"SOF_VerifySignedDataByP7", 1, withAlias([&](Sof& s) { return s.SOF_VerifySignedDataByP7(sign); }), "verifyDSign", 0, {kSign}, aliasCleared},
        {"SOF_signMessageGEx", 0, withAlias([&](Sof& s) { return s.SOF_signMessageGEx("cid", "SM3", data, 10, out_, &outLen_); }), "attachsign", 1, {"certinfo: " + sr::Base64("cid"), "digestalg: SM3"}, aliasKept},
        {"SOF_signMessageGEx", 1, withAlias([&](Sof& s) { return s.SOF_signMessageGEx("cid", "SM3", data, 10, out_, &outLen_); }), "doDSign", 0, {sr::Base64(kData)}, aliasCleared},
        {"SOF_verifySignedMessageGEx", 0, withAlias([&](Sof& s) { return s.SOF_verifySignedMessageGEx(cert, sign, 20, out_, &outLen_); }), "attachverifysign", 1, {}, aliasKept},
        {"SOF_verifySignedMessageGEx", 1, withAlias([&](Sof& s) { return s.SOF_verifySignedMessageGEx(cert, sign, 20, out_, &outLen_); }), "verifyDSign", 0, {kSign}, aliasCleared},
        {"SOF_signMessageDetachGEx", 0, withAlias([&](Sof& s) { return s.SOF_signMessageDetachGEx(data, out_, &outLen_); }), "detachsign", 1, {}, aliasCleared},
        {"SOF_signMessageDetachGEx", 1, withAlias([&](Sof& s) { EXPECT_EQ(s.SOF_signMessageDetachGEx(data, out_, &outLen_), 0x0B000002); return 0; }), "", 0, {}, [&](Sof& s) { aliasCleared(s); notSupported(s); }},
        {"SOF_verifySignedMessageDetachGEx", 0, withAlias([&](Sof& s) { return s.SOF_verifySignedMessageDetachGEx(data, 10, sign, 20); }), "detachverifysign", 1, {}, aliasCleared},
        {"SOF_verifySignedMessageDetachGEx", 1, withAlias([&](Sof& s) { EXPECT_EQ(s.SOF_verifySignedMessageDetachGEx(data, 10, sign, 20), 0x0B000002); return 0; }), "", 0, {}, [&](Sof& s) { aliasCleared(s); notSupported(s); }},
        {"SOF_VerifyTimeStamp", 0, [&](Sof& s) { return s.SOF_VerifyTimeStamp(data, "TOKEN"); }, "verifyTsa", 0, {"TOKEN"}, tsaMode2},
        {"SOF_VerifyTimeStamp", 1, [&](Sof& s) { return s.SOF_VerifyTimeStamp(data, "TOKEN"); }, "verifyTsa", 0, {"TOKEN"}, tsaMode2},
        {"SOF_VerifyTimeStampGEx", 0, [&](Sof& s) { return s.SOF_VerifyTimeStampGEx(data, 10, "TOKEN", 5); }, "verifytsa", 1, {}, nullptr},
        {"SOF_VerifyTimeStampGEx", 1, [&](Sof& s) { return s.SOF_VerifyTimeStampGEx(data, 10, "TOKEN", 5); }, "verifyTsa", 0, {"TOKEN"}, tsaMode2},
        {"SOF_CreateTimeStampRequest", 0, [&](Sof& s) { EXPECT_EQ(s.SOF_CreateTimeStampRequest(data, out_, &outLen_), 0x0B000002); return 0; }, "", 0, {}, notSupported},
        {"SOF_CreateTimeStampRequest", 1, [&](Sof& s) { return s.SOF_CreateTimeStampRequest(data, out_, &outLen_); }, "WScreateTimeStampRequest", 0, {sha1}, nullptr},
        {"SOF_CreateTimeStampRequestGEx", 0, [&](Sof& s) { return s.SOF_CreateTimeStampRequestGEx(data, 10, out_, &outLen_); }, "createtsarequest", 1, {}, nullptr},
        {"SOF_CreateTimeStampRequestGEx", 1, [&](Sof& s) { return s.SOF_CreateTimeStampRequestGEx(data, 99, out_, &outLen_); }, "WScreateTimeStampRequest", 0, {sha1}, nullptr},
        {"SOF_CreateTimeStampResponseGEx", 0, [&](Sof& s) { return s.SOF_CreateTimeStampResponseGEx("REQ", 3, out_, &outLen_); }, "applytsa", 1, {}, nullptr},
        {"SOF_CreateTimeStampResponseGEx", 1, [&](Sof& s) { return s.SOF_CreateTimeStampResponseGEx("REQ", 3, out_, &outLen_); }, "WScreateTimeStampResponse", 0, {"REQ"}, tsaMode2},
        {"SOF_validateCertGEx", 0, [&](Sof& s) { return s.SOF_validateCertGEx(cert); }, "validateCert", 1, {}, nullptr},
        {"SOF_validateCertGEx", 1, [&](Sof& s) { return s.SOF_validateCertGEx(cert); }, "WSvalidateCert", 0, {kCert}, nullptr},
        {"SOF_DecryptDataGEx", 0, [&](Sof& s) { return s.SOF_DecryptDataGEx("key-1", "CIPHER", 6, out_, &outLen_); }, "decryptenvelop", 1, {}, nullptr},
        {"SOF_DecryptDataGEx", 1, [&](Sof& s) { return s.SOF_DecryptDataGEx("key-1", "CIPHER", 6, out_, &outLen_); }, "WSdoSymDecrypt", 0, {"<Key>" + sr::Base64("key-1") + "</Key>", "<EncryptedData>CIPHER</EncryptedData>"}, nullptr},
        {"SOF_GetSignMethod", 0, [&](Sof& s) { return s.SOF_GetSignMethod(out_, &outLen_); }, "", 0, {}, nullptr},
        {"SOF_GetSignMethod", 1, [&](Sof& s) { return s.SOF_GetSignMethod(out_, &outLen_); }, "WSgetSignMethod", 0, {}, nullptr},
        {"SOF_SetSignMethod", 0, [&](Sof& s) { return s.SOF_SetSignMethod("65540"); }, "", 0, {}, [](Sof& s) { EXPECT_EQ(s.m_strDigestAlg, "sha256"); }},
        {"SOF_SetSignMethod", 1, [&](Sof& s) { return s.SOF_SetSignMethod("65540"); }, "WSsetSignMethod", 0, {"65540"}, nullptr},
        {"SOF_GetEncryptMethod", 0, [&](Sof& s) { return s.SOF_GetEncryptMethod(out_, &outLen_); }, "", 0, {}, nullptr},
        {"SOF_GetEncryptMethod", 1, [&](Sof& s) { return s.SOF_GetEncryptMethod(out_, &outLen_); }, "WSgetEncryptMethod", 0, {}, nullptr},
        {"SOF_SetEncryptMethod", 0, [&](Sof& s) { return s.SOF_SetEncryptMethod("1026"); }, "", 0, {}, [](Sof& s) { EXPECT_EQ(s.m_strSymmAlg, "SM4"); }},
        {"SOF_SetEncryptMethod", 1, [&](Sof& s) { return s.SOF_SetEncryptMethod("1026"); }, "WSsetEncryptMethod", 0, {"1026"}, nullptr},
        {"SOF_GetCertTrustList", 0, [&](Sof& s) { return s.SOF_GetCertTrustList("ctl-a", out_, &outLen_); }, "operateCertTrust", 1, {"ctl-a"}, nullptr},
        {"SOF_GetCertTrustList", 1, [&](Sof& s) { return s.SOF_GetCertTrustList("ctl-a", out_, &outLen_); }, "WSqueryCTL", 0, {"ctl-a"}, nullptr},
        {"SOF_GetCertTrustListAltNames", 0, [&](Sof& s) { return s.SOF_GetCertTrustListAltNames(out_, &outLen_); }, "operateCertTrust", 1, {}, nullptr},
        {"SOF_GetCertTrustListAltNames", 1, [&](Sof& s) { return s.SOF_GetCertTrustListAltNames(out_, &outLen_); }, "WSqueryCTLAltNames", 0, {}, nullptr},
        {"SOF_QueryCertTrustList", 0, [&](Sof& s) { return s.SOF_QueryCertTrustList("ctl-a", out_, &outLen_); }, "operateCertTrust", 1, {sr::Base64("ctl-a")}, nullptr},
        {"SOF_QueryCertTrustList", 1, [&](Sof& s) { return s.SOF_QueryCertTrustList("ctl-a", out_, &outLen_); }, "WSqueryCTL", 0, {"ctl-a"}, nullptr},
        {"SOF_DelCertTrustList", 0, [&](Sof& s) { return s.SOF_DelCertTrustList("ctl-a"); }, "operateCertTrust", 1, {sr::Base64("ctl-a")}, nullptr},
        {"SOF_DelCertTrustList", 1, [&](Sof& s) { return s.SOF_DelCertTrustList("ctl-a"); }, "WSdelCTL", 0, {"ctl-a"}, nullptr},
        {"SOF_SetCertTrustList", 0, [&](Sof& s) { return s.SOF_SetCertTrustList("ctl-a", "P7B", 3); }, "certTrust", 1, {sr::Base64("ctl-a")}, nullptr},
        {"SOF_SetCertTrustList", 1, [&](Sof& s) { return s.SOF_SetCertTrustList("ctl-a", "P7B", 3); }, "WSsetCTL", 0, {"ctl-a"}, [](Sof& s) { EXPECT_EQ(s.m_strRequestCert, "P7B"); }},
        {"SOF_SignDataXML", 0, [&](Sof& s) { return s.SOF_SignDataXML("<a/>", out_, &outLen_); }, "xmlenvelopedsign", 1, {}, nullptr},
        {"SOF_SignDataXML", 1, [&](Sof& s) { return s.SOF_SignDataXML("<a/>", out_, &outLen_); }, "doDSign", 0, {sr::Base64("<a/>")}, nullptr},
        {"SOF_VerifySignedDataXML", 0, [&](Sof& s) { return s.SOF_VerifySignedDataXML("<a/>"); }, "xmlenvelopedverify", 1, {}, nullptr},
        {"SOF_VerifySignedDataXML", 1, [&](Sof& s) { return s.SOF_VerifySignedDataXML("<a/>"); }, "verifyDSign", 0, {}, nullptr},
    };
    // 30 methods in two modes, kept in step with the table in the same way as the count of the
    // first one.
    EXPECT_EQ(routes.size(), 60u);
    // Runs without a before step, since the alias is wanted on some rows only and withAlias sets
    // it there.
    Run(routes);
}
