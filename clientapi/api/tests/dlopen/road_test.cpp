// The eleven exports the signing COM server links, in its order: set-up, one operation, certificate
// fields, error text, release. Results checked with the openssl command line.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "clientapi/api/tests/dlopen/dlopen_fixture.h"
#include "testing/servers/SvcReplyTable.h"
#include <openssl/evp.h>

using namespace dlopen_test;
using fakeserver::CryptoResponder;
using fakeserver::ScriptedReply;

namespace {

// Gives the command's exit status, or -1 if it did not exit normally, for instance when a signal
// ended it. A program the shell cannot find gives 127, so a missing openssl fails the check
// instead of passing it.
int Shell(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Base64(const std::string& bytes)
{
    // Four characters for each started group of three bytes, plus one for the null that
    // EVP_EncodeBlock appends. The 8 bytes of "tsa busy" make 3 groups, so the buffer has 4 * 3 +
    // 1 = 13 bytes and the result 12 characters.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The returned count leaves out the terminating null, so this cuts it off.
    text.resize(static_cast<size_t>(n));
    return text;
}

// The length is passed because a string built from the pointer alone would end at the zero byte:
// 15 characters, the zero and 16 more make 32. Code that treats the data as a C string therefore
// fails the comparisons.
const std::string kData = std::string("stamped payload\0with a zero byte", 32);

// Gives each test its own live handle, already pointed at the fake server, and a folder that holds
// both the ServerInfo.ini and the test's files. The order in SetUp matters: the folder and its ini
// must exist before SetConfigFilePath is given the path.
class ServerRoad : public CryptoServer {
protected:
    // InitServerConnectEx without a server, SetConfigConnectServer(0), SetConfigFilePath with the
    // server's folder, SetServerInfoEx with the fake server.
    void SetUp() override
    {
        CryptoServer::SetUp();
        WriteSystemConfig("");
        folder_ = Root().Folder("road");
        client_test::WriteBytes(folder_ + "/ServerInfo.ini", "[ServerInfo]\r\ntimeout=3\r\nretrytimes=0\r\n");
        ASSERT_EQ(QIVO_DL(InitServerConnectEx)(&handle_, nullptr, 0), 0);
        ASSERT_NE(handle_, nullptr);
        ASSERT_EQ(QIVO_DL(SetConfigConnectServer)(handle_, 0), 0);
        ASSERT_EQ(QIVO_DL(SetConfigFilePath)(handle_, folder_.c_str()), 0);
        // The ini above has only time-out and retry settings, so the address and port have to come
        // from this call.
        ASSERT_EQ(QIVO_DL(SetServerInfoEx)(handle_, server_.Address().c_str(), server_.Port()), 0);
    }
    void TearDown() override
    {
        // TearDown runs even when an ASSERT in SetUp stopped it early, and then handle_ can still
        // be null.
        if (handle_) {
            EXPECT_EQ(QIVO_DL(FinalizeServerConnectEx)(&handle_), 0);
            EXPECT_EQ(handle_, nullptr);
        }
    }

    std::string File(const std::string& name, const std::string& content)
    {
        const std::string path = folder_ + "/" + name;
        client_test::WriteBytes(path, content);
        return path;
    }
    // Reads one certificate field by its number. The length passed is one less than the zeroed
    // buffer, so the text stays terminated even if the export fills all it was offered.
    std::string CertItem(int item)
    {
        char buf[4096] = {};
        int len = sizeof(buf) - 1;
        EXPECT_EQ(QIVO_DL(GetCertInfoEx)(handle_, "VS", item, "", buf, &len), 0);
        return buf;
    }

    ClientHandle handle_ = nullptr;
    std::string folder_;
};

TEST_F(ServerRoad, TimeStamp)
{
    std::string token(16384, '\0');
    int len = static_cast<int>(token.size());
    ASSERT_EQ(QIVO_DL(ApplyTimeStampGEx)(handle_, nullptr, 2, "SHA256", &token[0], &len, kData.data(),
                                         static_cast<int>(kData.size())),
              0);
    // Cuts the token to the length reported. The unused zeros would otherwise go into the token
    // file and into the verify call.
    token.resize(static_cast<size_t>(len));
    EXPECT_EQ(server_.Requests().back().Header("businesstype"), "applytsa");
    const std::string data = File("ts.data", kData);
    const std::string tokenFile = File("ts.tok", token);
    CryptoResponder& crypto = Responder();
    // Checks the token independently of the client library. -token_in says the file holds a bare
    // token rather than a whole time-stamp response, and -untrusted supplies the TSA certificate
    // for building the chain up to the CA.
    EXPECT_EQ(Shell("openssl ts -verify -data " + data + " -in " + tokenFile + " -token_in -CAfile " +
                    crypto.CertPath(CryptoResponder::Ca) + " -untrusted " + crypto.CertPath(CryptoResponder::Tsa)),
              0);

    EXPECT_EQ(QIVO_DL(VerifyTimeStampGEx)(handle_, token.data(), static_cast<int>(token.size())), 0);
    EXPECT_EQ(server_.Requests().back().Header("businesstype"), "verifytsa");
    int itemLen = 0;
    // A null buffer with length 0 must still answer 0; the length it reports is not checked.
    EXPECT_EQ(QIVO_DL(GetCertInfoEx)(handle_, "VS", 7, "", nullptr, &itemLen), 0);

    // A scripted failure: its code, then the server's own text once.
    server_.Script("applytsa", ScriptedReply{200, "OK",
                                             {{"errorcode", "10700000"},
                                              {"errormsg", Base64("tsa busy")}},
                                             "", true, ""});
    // The token was shrunk above, so its present size is the capacity to offer, not the original
    // 16384.
    len = static_cast<int>(token.size());
    // The errorcode header is read as hexadecimal: the text 10700000 becomes 0x10700000, which is
    // 275775488 in decimal.
    EXPECT_EQ(QIVO_DL(ApplyTimeStampGEx)(handle_, nullptr, 2, "SHA256", &token[0], &len, kData.data(), 4),
              0x10700000);
    char text[256] = {};
    int textLen = sizeof(text);
    EXPECT_EQ(QIVO_DL(GetErrorMessageEx)(handle_, 0x10700000, text, &textLen), 0);
    EXPECT_STREQ(text, "tsa busy");
    // FinalizeServerConnectEx clears the variable (TearDown).
}

TEST_F(ServerRoad, AttachedSignatureAndItsSignerFields)
{
    CryptoResponder& crypto = Responder();
    const std::string subject = "CN=Road Signer";
    server_.Script("attachverifysign",
                   ScriptedReply{200, "OK",
                                 {{"errorcode", "0"},
                                  {"errormsg", ""},
                                  {"DN", Base64(subject)},
                                  {"SN", "0A1B"},
                                  {"DSCERT", crypto.CertificateBase64(CryptoResponder::RsaSigner)}},
                                 kData, true, ""});
    // The content and signer fields checked below come from the scripted reply, not from this
    // text.
    const std::string signedText = "TUlJQnNpZ25lZA==";
    std::string content(256, '\0');
    int len = static_cast<int>(content.size());
    ASSERT_EQ(QIVO_DL(VerifyAttachSignGEx)(handle_, nullptr, signedText.c_str(), static_cast<int>(signedText.size()),
                                           &content[0], &len),
              0);
    // The buffer keeps its 256 bytes, so only the first len are compared. The zero byte inside
    // kData shows that the content was returned by length.
    EXPECT_EQ(content.substr(0, static_cast<size_t>(len)), kData);
    EXPECT_EQ(server_.Requests().back().Header("businesstype"), "attachverifysign");
    // The subject comes back decoded from the Base64 in DN, while items 2 and 7 must equal SN and
    // DSCERT exactly as scripted.
    EXPECT_EQ(CertItem(0), subject);
    EXPECT_EQ(CertItem(2), "0A1B");
    EXPECT_EQ(CertItem(7), crypto.CertificateBase64(CryptoResponder::RsaSigner));
}

TEST_F(ServerRoad, FileDecryptedWithAnOutsideKey)
{
    // 5000 + 32 = 5032 bytes, with a zero byte near the end.
    const std::string plain = File("plain.bin", std::string(5000, 'p') + kData);
    const std::string cipher = folder_ + "/cipher.bin";
    const std::string back = folder_ + "/back.bin";
    const char* key = "MDEyMzQ1Njc4OWFiY2RlZg==";   // Base64 of a 16-byte key
    ASSERT_EQ(QIVO_DL(SymmEncryptOutKeyFileGEx)(handle_, key, plain.c_str(), cipher.c_str(), 0), 0);
    // Without this check, an encrypt and a decrypt that merely copied the file would pass the
    // round trip.
    ASSERT_NE(client_test::ReadBytes(cipher), client_test::ReadBytes(plain));
    ASSERT_EQ(QIVO_DL(SymmDecryptOutKeyFileGEx)(handle_, key, cipher.c_str(), back.c_str(), 0), 0);
    EXPECT_EQ(server_.Requests().back().Header("businesstype"), "symmdecrypt");
    // Compared before the call with the wrong key, because that call is given back.bin as its
    // output too.
    EXPECT_EQ(client_test::ReadBytes(back), client_test::ReadBytes(plain));
    // Another key: the server's failure code.
    EXPECT_NE(QIVO_DL(SymmDecryptOutKeyFileGEx)(handle_, "ZmVkY2JhOTg3NjU0MzIxMA==", cipher.c_str(), back.c_str(), 0),
              0);
}

// A handle made without a server that reads its server and request URI from a folder's ServerInfo.ini:
// the service-identifier requests of the G routes go to the configured URI, and to "/" without one.
TEST_F(CryptoServer, ServiceRequestsOfTheGRoutesCarryTheConfiguredUri)
{
    struct Row {
        const char* uriLine;
        const char* target;
    };
    const Row rows[] = {{"uri=/qivo/svc\r\n", "/qivo/svc"}, {"", "/"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        // The first character of an empty uriLine is the null, so the rows use the folders uri-set
        // and uri-none and neither reads the other's ini.
        const std::string folder = Root().Folder(std::string("uri") + (row.uriLine[0] ? "-set" : "-none"));
        client_test::WriteBytes(folder + "/ServerInfo.ini", ServerConfig(server_, false) + row.uriLine);
        ClientHandle handle = nullptr;
        ASSERT_EQ(QIVO_DL(InitServerConnectEx)(&handle, nullptr, 0), 0);
        ASSERT_EQ(QIVO_DL(SetConfigFilePath)(handle, folder.c_str()), 0);
        server_.Script("doSymEncrypt", fakeserver::svcreplies::Svc("doSymEncrypt", "<EncryptedData>Q0lQSEVS</EncryptedData>"));
        // Drops earlier requests, so the last one examined below belongs to this row's
        // SymmEncryptEx.
        server_.ClearRequests();
        char out[256] = {};
        int len = sizeof(out);
        EXPECT_EQ(QIVO_DL(SymmEncryptEx)(handle, "sm4-key", kData.data(), static_cast<int>(kData.size()), out, &len), 0);
        // This has to be an ASSERT: the lines below call back(), which must not run on an empty
        // list.
        ASSERT_FALSE(server_.Requests().empty());
        EXPECT_EQ(server_.Requests().back().key, "doSymEncrypt");
        EXPECT_EQ(server_.Requests().back().target, row.target);
        EXPECT_EQ(QIVO_DL(FinalizeServerConnectEx)(&handle), 0);
    }
}

}  // namespace
