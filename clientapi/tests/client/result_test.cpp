// The result store of the client object through the service-client skeleton against the fake server,
// the result getters, the Base64 results, the option setters and getters and the text helpers.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "clientapi/tests/client/client_fixture.h"
#include "clientapi/transport/service/QivoAdvanceSignClient.h"
#include "clientapi/transport/service/ServiceReply.h"
#include "testing/servers/FakeSignServer.h"

using namespace client_test;
using namespace fakeserver;

namespace {

// Runs the client object against a fake server on the local machine and checks what a call leaves
// behind in it. A signing call goes through RunWithRecord, which hands a settings record to the
// service client and then stores reply, code and error text in the object; the getters read from
// that store. Other tests skip the server and fill the reply buffer and its field table by hand to
// check certificate items, Base64 results and resets. The rest covers option setters, random
// bytes, path helpers and text replacement.
std::string B64(const std::string& s)
{
    return ServiceReply::Base64Text(reinterpret_cast<const BYTE*>(s.data()), static_cast<int>(s.size()));
}

// Points the object at a freshly started fake server. No retries are allowed, so one scripted
// failure ends in one failed call.
class ClientResult : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.Start());
        proc_.m_strServerIP = server_.Address();
        proc_.m_strServerPort = server_.PortText();
        proc_.m_bIsUsedNewTCP = false;
        proc_.m_iRetryTimes = 0;
        proc_.m_iTimeOut = 5;
        proc_.m_iGFlag = 1;
    }

    // One attached signature through the skeleton.
    int AttachSign(const std::string& data, std::string* out = nullptr)
    {
        // The first lambda fills the record before the call and the second makes the request with
        // it; the code it returns is what RunWithRecord passes on. The caller's string is set only
        // on success, because the length means nothing after a failure.
        return proc_.RunWithRecord(
            "CQivoClientProc::AttachSignGEx", [](ConfigInfo& record) { record.m_strSignCertAlias = "c1"; },
            [&](ConfigInfo& record) {
                QivoAdvanceSignClient client;
                std::vector<BYTE> buffer(256);
                int len = static_cast<int>(buffer.size());
                const int code = client.AttachSignGEx(record.m_strSignCertAlias.c_str(), "SM3",
                                                      reinterpret_cast<const BYTE*>(data.data()),
                                                      static_cast<int>(data.size()), buffer.data(), &len, &record);
                if (out && code == 0)
                    out->assign(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(len));
                return code;
            });
    }

    std::string Data()
    {
        // The usual two steps: a null buffer asks for the length, then the same variable serves as
        // the capacity for the copy.
        int len = 0;
        EXPECT_EQ(proc_.GetDataEx(nullptr, &len), 0);
        std::string data(static_cast<size_t>(len), '\0');
        EXPECT_EQ(proc_.GetDataEx(&data[0], &len), 0);
        return data;
    }

    void ScriptFailure(const std::string& text)
    {
        // The server sends the code as hexadecimal text and the message as Base64, so "10700000"
        // arrives as 0x10700000 and the text has to be encoded here.
        ScriptedReply reply;
        reply.headers = {{"errorcode", "10700000"}, {"errormsg", B64(text)}};
        server_.Script("attachsign", reply);
    }

    TempRoot root_;
    FakeSignServer server_;
    TestClientProc proc_;
};

TEST_F(ClientResult, SuccessIsStoredAndAFailureGatesTheGetters)
{
    ASSERT_EQ(AttachSign("first payload"), 0);
    EXPECT_EQ(server_.Requests().back().key, "attachsign");
    EXPECT_EQ(server_.Requests().back().body, "first payload");
    EXPECT_EQ(Data(), "first payload");
    char* copy = nullptr;
    int copyLen = 0;
    // The copy is allocated by the object and owned by the caller, who releases it with free. It
    // can be read as a C string, while the length of 13 leaves the terminator out.
    ASSERT_EQ(proc_.GetResultCopy(&copy, &copyLen), 0);
    EXPECT_EQ(std::string(copy), "first payload");
    EXPECT_EQ(copyLen, 13);
    free(copy);
    // A buffer of 3 cannot take the 13 bytes: the call fails with 3106 and reports the full
    // length.
    int small = 3;
    char buf[8];
    EXPECT_EQ(proc_.GetDataEx(buf, &small), 3106);
    EXPECT_EQ(small, 13);

    ScriptFailure("server says no");
    EXPECT_EQ(AttachSign("second"), 0x10700000);
    EXPECT_EQ(proc_.m_lErrCode, 0x10700000);
    EXPECT_EQ(proc_.m_strErrorMsg, "server says no");
    int len = 0;
    // After a failed call the getters answer 3010 instead of handing out the earlier result. The
    // second call shows that asking once does not open the gate.
    EXPECT_EQ(proc_.GetDataEx(nullptr, &len), 3010);
    EXPECT_EQ(proc_.GetDataEx(nullptr, &len), 3010);
    // The refused getter has replaced the recorded code 0x10700000 with 3010, but the server's
    // text is still kept and is what a message request for 3010 returns.
    EXPECT_EQ(proc_.GetErrorCodeEx(), 3010);
    EXPECT_EQ(proc_.GetCertInfoEx("VS", 7, "", nullptr, &len), 3010);
    char text[64] = {};
    int textLen = sizeof(text);
    EXPECT_EQ(proc_.GetErrorMessageEx(3010, text, &textLen), 0);
    EXPECT_STREQ(text, "server says no");
}

TEST_F(ClientResult, InputCheckFailuresReachTheObject)
{
    // Empty data is refused with 3009 before anything is sent, yet the code still has to reach the
    // object's store.
    EXPECT_EQ(AttachSign(""), 3009);
    EXPECT_EQ(proc_.GetErrorCodeEx(), 3009);
    EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(ClientResult, HighConcurrencyKeepsOnlyFailures)
{
    ASSERT_EQ(AttachSign("stored result"), 0);
    // From here on a success is returned to its caller but not stored, so threads sharing the
    // object do not overwrite each other's results. The getter therefore still gives the result
    // stored before.
    proc_.m_iHighConcurrency = 1;
    std::string out;
    ASSERT_EQ(AttachSign("second result", &out), 0);
    EXPECT_EQ(out, "second result");   // the caller's own buffer
    EXPECT_EQ(Data(), "stored result");

    ScriptFailure("busy");
    EXPECT_EQ(AttachSign("third"), 0x10700000);
    // The fourth call is scripted to succeed, which must not wipe out the code and text left by
    // the third.
    server_.Script("attachsign", ScriptedReply{200, "OK", {{"errorcode", "0"}, {"errormsg", ""}}, "ok", true, ""});
    EXPECT_EQ(AttachSign("fourth"), 0);
    EXPECT_EQ(proc_.GetErrorCodeEx(), 0x10700000);   // the failure stays
    EXPECT_EQ(proc_.m_strErrorMsg, "busy");
}

// A reply whose fields lie where the table says.
class ClientCertItems : public ::testing::Test {
protected:
    // The pair numbers of the table are not the item numbers a caller asks for: pair 9 answers
    // item 7 and pair 11 answers item 100.
    void SetUp() override
    {
        subject_ = ToGbk("张三");
        Place(1, B64(subject_));        // item 0, subject
        Place(2, B64("CN=Issuer"));     // item 1
        Place(3, "0A1B");               // item 2
        Place(9, "MIIBdscert");         // item 7
        Place(11, "digest");            // item 100
    }
    void Place(int pair, const std::string& field)
    {
        // The offset must be taken before the field is appended. The subject is 4 bytes in GBK and
        // 8 in Base64, so pair 1 gets offset 0 and length 8, the separator lies at 8 and pair 2
        // starts at 9.
        proc_.m_ReplyFieldTable.PairOffset(pair) = static_cast<int>(proc_.mstResponse.strMemoryBuffer.size());
        proc_.m_ReplyFieldTable.PairLength(pair) = static_cast<int>(field.size());
        proc_.mstResponse.strMemoryBuffer += field + "|";
    }
    int Item(const char* type, int item, std::string* out, int capacity = 64)
    {
        // One spare zero byte keeps the text terminated even if the call fills the whole capacity.
        std::vector<char> buf(static_cast<size_t>(capacity) + 1, 0);
        int len = capacity;
        const int code = proc_.GetCertInfoEx(type, item, "", buf.data(), &len);
        *out = std::string(buf.data());
        last_ = len;
        return code;
    }

    TempRoot root_;
    CQivoClientProc proc_;
    std::string subject_;
    int last_ = 0;
};

TEST_F(ClientCertItems, ItemsOfTheLastReply)
{
    std::string out;
    proc_.m_iGFlag = 1;
    EXPECT_EQ(Item("VS", 0, &out), 0);
    EXPECT_EQ(out, subject_);   // decoded; charset "default" keeps the bytes
    // The reported length is that of the field as received, 8 Base64 characters, although the
    // decoded text has 4 bytes.
    EXPECT_EQ(last_, static_cast<int>(B64(subject_).size()));
    EXPECT_EQ(Item(nullptr, 1, &out), 0);   // no checks with the G flag 1
    EXPECT_EQ(out, "CN=Issuer");
    EXPECT_EQ(Item("VS", 7, &out), 0);
    EXPECT_EQ(out, "MIIBdscert");
    EXPECT_EQ(Item("SC", 100, &out), 0);
    EXPECT_EQ(out, "digest");
    // Nothing was placed for these items; that counts as success with length 0, not as an error.
    for (int empty : {4, 8, 9}) {
        EXPECT_EQ(Item("SC", empty, &out), 0);
        EXPECT_EQ(last_, 0);
    }
    // Unlike GetDataEx, a short buffer is no error here: the call returns 0, copies nothing and
    // reports the 10 bytes needed.
    EXPECT_EQ(Item("SC", 7, &out, 4), 0);   // short: the length only
    EXPECT_EQ(out, "");
    EXPECT_EQ(last_, 10);
    EXPECT_EQ(Item("SC", 15, &out), 3001);
    // A failing getter records its code in the object. It is cleared so that the next call is
    // judged by itself and not by the failure before it.
    proc_.m_lErrCode = 0;

    proc_.m_iGFlag = 0;
    // With the G flag 0 an unknown type yields 12, but the field is still copied, so the code
    // alone does not tell whether the buffer was filled.
    EXPECT_EQ(Item("XX", 2, &out), 12);   // copied all the same
    EXPECT_EQ(out, "0A1B");
    proc_.m_lErrCode = 0;
    EXPECT_EQ(Item("VS", 0, &out), 0);   // Base64 as received with the G flag 0
    EXPECT_EQ(out, B64(subject_));
    EXPECT_EQ(Item(nullptr, 2, &out), 3001);
    proc_.m_lErrCode = 0;
    EXPECT_EQ(Item("VS", -1, &out), 3001);
    proc_.m_lErrCode = 0;
    int len = 0;
    EXPECT_EQ(proc_.GetCertInfoEx("VS", 7, "", nullptr, nullptr), 3001);
    proc_.m_lErrCode = 0;
    // A null buffer with a length variable is a valid length query, while leaving out both, as
    // above, is a parameter error.
    EXPECT_EQ(proc_.GetCertInfoEx("VS", 7, "", nullptr, &len), 0);
    EXPECT_EQ(len, 10);

    // With a UTF-8 charset the decoded subject comes back in the local code page.
    proc_.m_iGFlag = 1;
    proc_.m_strFileSystemCharset = "UTF-8";
    // Placing pair 1 again points it at a new field at the end of the buffer; the old bytes stay
    // where they are but are no longer referenced.
    Place(1, B64("张三"));
    EXPECT_EQ(Item("VS", 0, &out), 0);
    EXPECT_EQ(out, subject_);
}

TEST(ClientBase64, DecodeAndEncodeTheStoredResult)
{
    TempRoot root;
    CQivoClientProc proc;
    proc.mstResponse.strMemoryBuffer = "HEAD:YWJj:TAIL";
    // The result is a window into the buffer: position 5 skips "HEAD:" and length 4 covers "YWJj",
    // so the text around it must not reach the decoder.
    proc.mstResponse.iDataPos = 5;
    proc.mstResponse.iDataLen = 4;
    char buf[16];
    std::memset(buf, 'z', sizeof(buf));
    int len = 16;
    ASSERT_EQ(proc.Base64DecodeResult(16, buf, &len), 0);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // Decoding replaces the whole buffer with the decoded bytes and moves the window to them, so
    // position and length have to change along with it.
    EXPECT_EQ(proc.mstResponse.strMemoryBuffer, "abc");
    EXPECT_EQ(proc.mstResponse.iDataPos, 0);
    EXPECT_EQ(proc.mstResponse.iDataLen, 3);
    proc.mstResponse.strMemoryBuffer = "YWJjZGVm";   // six bytes do not fit a capacity of 3
    proc.mstResponse.iDataLen = 8;
    // A decode that does not fit fails before the store is touched, so the Base64 text can still
    // be fetched or decoded again.
    EXPECT_EQ(proc.Base64DecodeResult(3, buf, &len), 3108);
    EXPECT_EQ(proc.mstResponse.strMemoryBuffer, "YWJjZGVm");
    EXPECT_EQ(proc.mstResponse.iDataLen, 8);

    // CR LF every 64 characters and none after the last line, as OpenSSL's block encoder gives.
    std::string data(100, '\0');
    // The product is cut to one byte, which spreads the data over low, high and zero bytes.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 37);
    std::string expected(200, '\0');
    // 100 bytes give 34 groups of 4, that is 136 characters. The 200 bytes leave room for the
    // terminator EVP_EncodeBlock also writes, and the resize cuts the string to the returned
    // count.
    expected.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&expected[0]),
                                                        reinterpret_cast<const unsigned char*>(data.data()), 100)));
    // The later break goes in first; inserting at 64 first would shift the second position by two.
    // The lines are 64, 64 and 8 characters long.
    expected.insert(128, "\r\n");
    expected.insert(64, "\r\n");
    // The old content shows that the result replaces the string and is not appended to it.
    std::string dest = "old";
    EXPECT_EQ(proc.Base64EncodeToResult(reinterpret_cast<const unsigned char*>(data.data()), 100, dest), 0);
    EXPECT_EQ(dest, expected);
}

TEST(ClientOptions, SettersAndGetters)
{
    TempRoot root;
    CQivoClientProc proc;
    int value = 0;
    // The size is given in megabytes and stored in bytes: 3 becomes 3 * 1048576 = 3145728, and the
    // getter turns it back into 3.
    EXPECT_EQ(proc.SetBlockSize(3), 0);
    proc.GetBlockSize(&value);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(proc.m_iBlockSize, 3145728);
    // 2048 megabytes would be 2147483648 bytes, one more than a 32-bit int holds. A refused size
    // leaves the stored one as it was.
    EXPECT_EQ(proc.SetBlockSize(2048), 3001);
    EXPECT_EQ(proc.SetBlockSize(-1), 3001);
    EXPECT_EQ(proc.m_iBlockSize, 3145728);
    proc.m_lErrCode = 0;

    // Modes below 1 are stored as 0.
    EXPECT_EQ(proc.SetEnvelopModeEx(-5), 0);
    EXPECT_EQ(proc.SetEncryptModeEx(0), 0);
    EXPECT_EQ(proc.SetSealCertModeEx(-1), 0);
    EXPECT_EQ(proc.SetXMLSignMode(-2), 0);
    EXPECT_EQ(proc.m_iEnvelopMode + proc.m_iencryptEnvelopCertId + proc.m_iSealCertMode + proc.m_iXmlSignMode, 0);

    EXPECT_EQ(proc.SetServerUriEx("/a"), 0);
    EXPECT_EQ(proc.SetServerUriEx(""), 3001);
    EXPECT_EQ(proc.m_strServerUri, "/a");
    EXPECT_EQ(proc.SetFileSystemCharSet(nullptr), 0);
    EXPECT_EQ(proc.m_strFileSystemCharset, "default");
    // With an earlier failure still recorded, the setter returns that old code although it does
    // store the algorithm. The null mode leaves the present mode "1" in place.
    proc.m_lErrCode = 3804;
    EXPECT_EQ(proc.SetSymmetricAlgotithm("SM4", nullptr), 3804);
    EXPECT_EQ(proc.m_strSymmAlg, "SM4");
    EXPECT_EQ(proc.m_strSymmMode, "1");
    // An unknown id is refused and the digest stays at "SHA1"; id 4 selects SHA512.
    EXPECT_EQ(proc.SetDigestAlgorithmById(5), 3001);
    EXPECT_EQ(proc.m_strDigestAlg, "SHA1");
    EXPECT_EQ(proc.SetDigestAlgorithmById(4), 0);
    EXPECT_EQ(proc.m_strDigestAlg, "SHA512");
    EXPECT_EQ(proc.SetCertIDAlias("sign", ""), 0);
    EXPECT_EQ(proc.SetUnePwdMac("u", nullptr, "m"), 0);
    EXPECT_EQ(proc.m_strPwd, "");
    EXPECT_EQ(proc.SetTimeStampServerInfoEx("10.0.0.9", 8443), 0);
    // A null or empty address, even with a port out of range, is accepted without effect: the
    // address and port set before stay.
    EXPECT_EQ(proc.SetTimeStampServerInfoEx(nullptr, 0), 0);
    EXPECT_EQ(proc.SetTimeStampServerInfoEx("", 65536), 0);
    EXPECT_EQ(proc.m_strTsaServerIP, "10.0.0.9");
    EXPECT_EQ(proc.m_strTsaServerPort, "8443");
    // Nonzero values are reduced to a plain flag, so 7 reads back as 1.
    EXPECT_EQ(proc.SetServerIsHttps(7), 0);
    EXPECT_EQ(proc.GetServerIsHttps(), 1);

    char text[32] = {};
    EXPECT_EQ(proc.GetSignCertAliasEx(text), 0);
    EXPECT_STREQ(text, "sign");
    std::memset(text, 0, sizeof(text));
    char pwd[8] = {}, mac[8] = {};
    EXPECT_EQ(proc.GetUnePwdMac(text, pwd, mac), 0);
    EXPECT_STREQ(text, "u");
    EXPECT_STREQ(mac, "m");
    EXPECT_EQ(proc.GetServerIPEx(nullptr), 3001);

    // The version has 12 characters and needs 13 bytes with its terminator. The first call fails
    // but sets the variable to 13, which lets the second one succeed.
    int len = 12;
    char version[16] = {};
    EXPECT_EQ(proc.QivoGetVersionEx(version, &len), 3106);
    EXPECT_EQ(len, 13);
    EXPECT_EQ(proc.QivoGetVersionEx(version, &len), 0);
    EXPECT_STREQ(version, "2.0.308.23.1");
    EXPECT_EQ(proc.QivoGetVersionEx(nullptr, nullptr), 3001);
}

TEST(ClientText, RandomPathsConversionsAndReplace)
{
    TempRoot root;
    CQivoClientProc proc;
    unsigned char a[32] = {}, b[32] = {};
    int n = 32;
    EXPECT_EQ(CQivoClientProc::GenerateRandomLocal(20, a, &n), 0);
    EXPECT_EQ(n, 20);
    n = 32;
    EXPECT_EQ(CQivoClientProc::GenerateRandomLocal(20, b, &n), 0);
    EXPECT_NE(std::memcmp(a, b, 20), 0);   // two calls in one second differ
    n = 32;
    EXPECT_EQ(CQivoClientProc::GenerateRandomLocal(0, a, &n), 3001);
    EXPECT_EQ(CQivoClientProc::GenerateRandomLocal(20, nullptr, &n), 3001);
    // The null buffer is an error, but the length needed has been written all the same. The short
    // buffer below differs: it gives 3106 and leaves the length at 10.
    EXPECT_EQ(n, 20);
    n = 10;
    EXPECT_EQ(CQivoClientProc::GenerateRandomLocal(20, a, &n), 3106);
    EXPECT_EQ(n, 10);

    std::string out = "kept";
    proc.GetFileNameOfPath("C:\\a\\b.txt", out);
    EXPECT_EQ(out, "b.txt");
    proc.GetFolderOfPath("C:\\a\\b.txt", out);
    EXPECT_EQ(out, "C:\\a\\");
    // Both kinds of slash separate folders, and the last one of either kind decides.
    proc.GetFileNameOfPath("C:\\cfg/ServerInfo.ini", out);
    EXPECT_EQ(out, "ServerInfo.ini");
    // A path without a separator leaves the output untouched, so callers must not expect it to be
    // emptied.
    out = "kept";
    proc.GetFileNameOfPath("plain", out);
    proc.GetFolderOfPath("plain", out);
    EXPECT_EQ(out, "kept");

    const std::string gbkPath = ToGbk("/数据/文件.txt");
    proc.m_strFileSystemCharset = "default";
    // With the default charset the bytes pass through unchanged and the return value is their
    // count.
    EXPECT_EQ(proc.ConvertPathToFileSystemCharset(gbkPath.c_str(), out), static_cast<int>(gbkPath.size()));
    EXPECT_EQ(out, gbkPath);
    proc.m_strFileSystemCharset = "UTF-8";
    proc.ConvertPathToFileSystemCharset(gbkPath.c_str(), out);
    EXPECT_EQ(out, "/数据/文件.txt");
    std::string back;
    proc.ConvertPathToLocal(out.c_str(), back);
    EXPECT_EQ(back, gbkPath);

    EXPECT_EQ(proc.ReplaceAll("a\nb\n", "\n", ""), "ab");
    // The inserted text is not searched again; otherwise a replacement that contains the searched
    // text would not end.
    EXPECT_EQ(proc.ReplaceAll("x{0}y", "{0}", "{0}{0}"), "x{0}{0}y");
    // Removing the inner {0} leaves a new {0} formed from the remaining characters, which stays
    // because the search goes on behind the place of the match.
    EXPECT_EQ(proc.ReplaceAll("{{0}0}", "{0}", ""), "{0}");
}

}  // namespace

namespace {

TEST(ClientReset, ResetDropsTheTemporaryResultFileButKeepsTheReply)
{
    TempRoot root;
    auto* proc = new CQivoClientProc();
    const std::string path = root.Path() + "/pexarecvdata1.tmp";
    // A real open file stands in for a result too large for memory, so the reset has both a handle
    // to close and a path to delete.
    proc->mstResponse.pResultFile = fopen(path.c_str(), "w+b");
    ASSERT_NE(proc->mstResponse.pResultFile, nullptr);
    proc->mstResponse.strResultFileName = path;
    proc->mstResponse.strMemoryBuffer = "kept";
    proc->mstResponse.iDataLen = 4;
    proc->m_ReplyFieldTable[5] = 9;
    proc->m_lErrCode = 3804;
    EXPECT_EQ(proc->ResetResult(1), 0);
    EXPECT_EQ(proc->mstResponse.pResultFile, nullptr);
    // A nonzero result means the file is gone from disk.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(proc->m_ReplyFieldTable[5], 0);
    EXPECT_EQ(proc->m_lErrCode, 0);
    int len = 0;
    // The reply bytes outlive the reset: with the code back at 0 the getter again reports the 4
    // bytes of "kept".
    EXPECT_EQ(proc->GetDataEx(nullptr, &len), 0);
    EXPECT_EQ(len, 4);
    proc->Destroy(1);
}

}  // namespace
