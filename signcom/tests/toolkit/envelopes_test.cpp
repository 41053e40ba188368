// Envelopes, file encryption, random texts, the PIN dialog and the kept client-library handle.
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include <type_traits>

#include "ToolkitWorld.h"
#include "clientapi/api/QivoClientAPI.h"
#include "signcom/tests/helpers/Command.h"
#include "signcom/toolkit/RandomText.h"

namespace toolkit_test {
namespace {

// Checks the wrapper's envelope, file, random-text and PIN-dialog methods by two measures: the
// JSON reply, and the ordered toolkit calls that CallNames() and Calls() return. Ciphertext is
// also crossed with the openssl command line, so a mistake shared by encryption and decryption
// cannot cancel itself out. ResetFake() separates the call lists when one test runs two
// operations. The kept-handle tests build their own PexoWrap, first with counting functions and
// then with the loaded client library, so the shared Wrap() gets no client handle from them.
class EnvelopeTest : public ToolkitTest {
 protected:
};

TEST_F(EnvelopeTest, EnvelopesOpenBothWaysWithOpenssl) {
  const std::string plain = Gbk("信封内容 plain");
  Json::Value reply = Parse(Wrap().EncryptEnvelop(plain, "", ""));
  ASSERT_EQ(0, reply["code"].asInt()) << Utf8(reply["msg"].asString());
  EXPECT_EQ((Names{"Initialize", "SetCertChooseType", "SetCert2", "EncryptEnvelop", "GetErrorCode"}), CallNames());
  // Index 2 is the third recorded call, after Initialize and SetCertChooseType. Empty selection
  // arguments reach SetCert2 as empty fields behind "EC".
  EXPECT_EQ((std::vector<std::string>{"SetCert2", "EC", "", "", "", "", "", ""}), Calls()[2]);
  WriteAll(Path("envelope.der"), Unbase64(reply["data"].asString()));
  // The decrypted bytes are compared with Utf8(plain), not with plain: the caller passes GBK text,
  // but the envelope has to carry UTF-8.
  EXPECT_EQ(Utf8(plain), signcom_test::CommandOutput("openssl cms -decrypt -inform DER -binary -recip " +
                                                     Token("ec_cert.pem") + " -inkey " + Token("ec_key.pem") +
                                                     " -in " + Path("envelope.der")));

  // The way back starts from UTF-8 content and must end in GBK, so the wrapper converts the text
  // in both directions.
  WriteAll(Path("plain.txt"), Utf8(plain));
  // -binary keeps openssl from rewriting line ends, and the DER output is encoded because
  // DecryptEnvelop takes Base64.
  std::string envelope = Base64(signcom_test::CommandOutput("openssl cms -encrypt -binary -aes128 -outform DER -in " +
                                                            Path("plain.txt") + " " + Token("ec_cert.pem")));
  reply = Parse(Wrap().DecryptEnvelop(envelope, "", ""));
  ASSERT_EQ(0, reply["code"].asInt()) << Utf8(reply["msg"].asString());
  EXPECT_EQ(plain, reply["data"].asString());
}

TEST_F(EnvelopeTest, AnUnknownCertificateIsTheToolkitsCode) {
  Json::Value reply = Parse(Wrap().EncryptEnvelop("x", "CN=nobody", "01"));
  // 0x0A000002 is 167772162, which fits a signed 32-bit integer, so the code arrives unchanged and
  // positive.
  EXPECT_EQ(0x0A000002, reply["code"].asInt());
  EXPECT_EQ("certificate not found", reply["msg"].asString());
  // The failed SetCert2 ends the sequence: its text is fetched with GetErrorMessage, and
  // EncryptEnvelop is not reached.
  EXPECT_EQ((Names{"Initialize", "SetCertChooseType", "SetCert2", "GetErrorMessage"}), CallNames());
}

TEST_F(EnvelopeTest, FilesRoundTripAndDecryptionSetsTheAlgorithmFirst) {
  // The length 15 is 4 bytes, the zero byte and 10 more. Without it the string would end at the
  // zero byte, and the test would not show that binary content survives.
  WriteAll(Path("clear.bin"), std::string("some\0file bytes", 15));
  Json::Value reply = Parse(Wrap().EncryptFromFile("secret key", Path("clear.bin"), Path("cipher.bin")));
  ASSERT_EQ(0, reply["code"].asInt()) << reply["msg"].asString();
  EXPECT_EQ(Path("cipher.bin"), reply["data"].asString());
  EXPECT_EQ((Names{"Initialize", "EncryptFile"}), CallNames());
  // -nosalt fits a file without a salt header, and the quotes hold the password together across
  // its space. Warnings from openssl go to /dev/null.
  EXPECT_EQ(ReadAll(Path("clear.bin")),
            signcom_test::CommandOutput("openssl enc -d -des-ede3-cbc -md sha1 -nosalt -pass 'pass:secret key' -in " +
                                        Path("cipher.bin") + " 2>/dev/null"));

  // Clears the recorded calls so that index 1 below counts from the start of the decryption.
  ResetFake();
  reply = Parse(Wrap().DecryptFromFile("secret key", Path("cipher.bin"), Path("back.bin")));
  ASSERT_EQ(0, reply["code"].asInt()) << reply["msg"].asString();
  EXPECT_EQ(Path("back.bin"), reply["data"].asString());
  EXPECT_EQ((Names{"Initialize", "SetAlgorithm", "DecryptFile"}), CallNames());
  // Encryption made no SetAlgorithm call, yet openssl could read its file with SHA1 and triple
  // DES. Decryption has to name that same pair before DecryptFile.
  EXPECT_EQ((std::vector<std::string>{"SetAlgorithm", "SHA1", "DES3"}), Calls()[1]);
  EXPECT_EQ(ReadAll(Path("clear.bin")), ReadAll(Path("back.bin")));
}

TEST_F(EnvelopeTest, EmptyArgumentsAnswerInTableOrder) {
  signcom::PexoWrap& wrap = Wrap();
  // The first failing check decides the answer: EncryptFromFile with three empty arguments gives 1
  // for the key, not 2 for the files. A missing input and a missing output share code 2. The
  // random length is refused at zero, below zero and from kMaxRandomLength + 1 up to INT_MAX.
  ExpectAnswers({
      {wrap.EncryptEnvelop("", "s", "n"), 2, "加密原文不能为空"},
      {wrap.DecryptEnvelop("", "s", "n"), 1, "数字信封不能为空"},
      {wrap.EncryptFromFile("", "", ""), 1, "密钥不能为空"},
      {wrap.EncryptFromFile("k", "", "out"), 2, "输入输出文件不能为空"},
      {wrap.DecryptFromFile("k", "in", ""), 2, "输入输出文件不能为空"},
      {wrap.RandomNumber(0), -1, "请输入密钥长度"},
      {wrap.RandomNumber(-3), -1, "请输入密钥长度"},
      {wrap.RandomNumber(signcom::kMaxRandomLength + 1), -1, "请输入密钥长度"},
      {wrap.RandomNumber(INT_MAX), -1, "请输入密钥长度"},
  });
  // The arguments are checked before anything else, so not even Initialize is recorded.
  EXPECT_TRUE(CallNames().empty());
}

TEST_F(EnvelopeTest, RandomTextsUseTheAlphabetAndDifferBetweenProcesses) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
  std::string text = Parse(Wrap().RandomNumber(8))["data"].asString();
  EXPECT_EQ(8u, text.size());
  // 6200 characters give each of the 62 letters and digits about 100 places, so with even draws a
  // missing one is practically impossible and the exact count below is stable.
  std::string many = Parse(Wrap().RandomNumber(6200))["data"].asString();
  // The limit itself is accepted; one more is refused in the table of empty arguments.
  EXPECT_EQ(static_cast<size_t>(signcom::kMaxRandomLength),
            Parse(Wrap().RandomNumber(signcom::kMaxRandomLength))["data"].asString().size());
  std::set<char> seen(many.begin(), many.end());
  EXPECT_EQ(62u, seen.size());
  for (char c : text + many) EXPECT_NE(std::string::npos, alphabet.find(c)) << c;

  // The host runs from a folder of its own, where it logs.
  std::string host = World().root + "/host/signcom_test_host";
  // The macro is a string literal that the compiler joins with its neighbours, so the spaces
  // inside the quotes separate the arguments of cp.
  signcom_test::CommandOutput("mkdir -p " + World().root + "/host && cp " SIGNCOM_TEST_HOST_PATH " " + host);
  std::string first = signcom_test::CommandOutput(host + " random 24");
  std::string second = signcom_test::CommandOutput(host + " random 24");
  // 24 random characters and the line end, which CommandOutput keeps.
  EXPECT_EQ(25u, first.size());
  // A generator started from a fixed seed would print the same text in both processes. Two equal
  // texts by chance are out of the question at this length.
  EXPECT_NE(first, second);
}

TEST_F(EnvelopeTest, PinDialogSwitchesReachTheToolkit) {
  EXPECT_EQ(0, Parse(Wrap().ForcePinDialog())["code"].asInt());
  EXPECT_EQ(0, Parse(Wrap().CancelPinDialog())["code"].asInt());
  EXPECT_EQ(0, Parse(Wrap().EnablePinDialog("0"))["code"].asInt());
  // Text that is not accepted is refused by the wrapper itself, which is why four requests leave
  // three recorded calls.
  Json::Value reply = Parse(Wrap().EnablePinDialog("yes"));
  EXPECT_EQ(1, reply["code"].asInt());
  EXPECT_EQ(Gbk("参数错误"), reply["msg"].asString());
  std::vector<std::vector<std::string>> calls = Calls();
  // Stops the test here on a wrong count, since the indexes below would run past the end.
  ASSERT_EQ(3u, calls.size());
  // Forcing and cancelling are one toolkit call with "1" or "0"; none of these switches
  // initialises the toolkit first.
  EXPECT_EQ((std::vector<std::string>{"SetForcePinDialog", "1"}), calls[0]);
  EXPECT_EQ((std::vector<std::string>{"SetForcePinDialog", "0"}), calls[1]);
  EXPECT_EQ((std::vector<std::string>{"SetEnablePinDialog", "0"}), calls[2]);
}

// A client library whose handles are counted objects.
struct FakeClient {
  // Goes up in Init and down in Finalize, so it shows both a leaked handle and one finalised
  // twice. As static state it outlives a test and has to be brought back to 0.
  static inline int live = 0;
  static inline int failWith = 0;
  static inline std::vector<int> ports;
  // The port is noted before any failure, so refused connections are listed too. On failure
  // *handle stays untouched.
  static int Init(signcom::ClientHandle* handle, const char* ip, int port) {
    ports.push_back(port);
    if (ip) return 99;
    if (failWith) return failWith;
    *handle = new int(++live);
    return 0;
  }
  // Clears the caller's handle after deleting it, so a second call with the same variable returns
  // -1 instead of deleting twice.
  static int Finalize(signcom::ClientHandle* handle) {
    if (!*handle) return -1;
    // The handle is untyped, and delete needs the int type that Init allocated.
    delete static_cast<int*>(*handle);
    *handle = nullptr;
    --live;
    return 0;
  }
  // Reads *length as the buffer's size; snprintf cuts the text to fit and ends it with a zero.
  static int Message(signcom::ClientHandle, int, char* buffer, int* length) {
    snprintf(buffer, static_cast<size_t>(*length), "client text");
    return 0;
  }
};

TEST_F(EnvelopeTest, TheKeptHandleIsReplacedAndFinalisedOnce) {
  signcom::PexoWrap wrap(World().moduleDir);
  signcom::ClientLibrary client;
  client.InitServerConnectEx = &FakeClient::Init;
  client.FinalizeServerConnectEx = &FakeClient::Finalize;
  client.GetErrorMessageEx = &FakeClient::Message;
  wrap.SetClientLibrary(client);

  // Nothing is kept yet, so the wrapper answers 1 with its own text rather than the fake's -1.
  Json::Value reply = Parse(wrap.FinalizeServerConnect());
  EXPECT_EQ(1, reply["code"].asInt());
  EXPECT_EQ("handle is null", reply["msg"].asString());
  EXPECT_EQ(0, Parse(wrap.InitServerConnect("10.0.0.1", 8080))["code"].asInt());
  EXPECT_EQ(0, Parse(wrap.InitServerConnect("10.0.0.1", 8081))["code"].asInt());
  // Two successful connections without a finalise in between would leave 2 here.
  EXPECT_EQ(1, FakeClient::live);  // the earlier client object was finalised
  EXPECT_EQ((std::vector<int>{8080, 8081}), FakeClient::ports);
  // Starts as false so that a callback that is not run fails the test as well.
  bool sawHandle = false;
  wrap.WithKeptHandle([&](signcom::ClientHandle handle) { sawHandle = handle != nullptr; });
  EXPECT_TRUE(sawHandle);
  EXPECT_EQ(0, Parse(wrap.FinalizeServerConnect())["code"].asInt());
  EXPECT_EQ(0, FakeClient::live);
  EXPECT_EQ("handle is null", Parse(wrap.FinalizeServerConnect())["msg"].asString());

  // Init now returns before it sets a handle. The code passes through to the reply, while the text
  // stays empty because there is no handle to ask with.
  FakeClient::failWith = 3010;
  reply = Parse(wrap.InitServerConnect("", 1));
  EXPECT_EQ(3010, reply["code"].asInt());
  EXPECT_EQ("", reply["msg"].asString());  // no handle, no text
  FakeClient::failWith = 0;
  signcom::ResultReply clientError;
  // The address of clientError merely serves as a non-null handle; Message does not look at it.
  // With a handle present the text is fetched, unlike in the failed connection above.
  wrap.SetClientApiError(&clientError, 7, clientError);
  EXPECT_EQ(7, clientError.code);
  EXPECT_EQ("client text", clientError.msg);
}

// The calls bound by name have the client library's own types.
static_assert(std::is_same_v<decltype(&::InitServerConnectEx), decltype(signcom::ClientLibrary::InitServerConnectEx)>);
// The leading :: names the library's declared function rather than the struct member. A symbol
// looked up by name carries no type, so without this check a changed signature would compile and
// break at the call.
static_assert(
    std::is_same_v<decltype(&::FinalizeServerConnectEx), decltype(signcom::ClientLibrary::FinalizeServerConnectEx)>);
static_assert(std::is_same_v<decltype(&::GetErrorMessageEx), decltype(signcom::ClientLibrary::GetErrorMessageEx)>);

TEST_F(EnvelopeTest, TheClientLibraryKeepsOneHandleUntilFinalised) {
  signcom::PexoWrap wrap(World().moduleDir);
  signcom::ClientLibrary client = signcom::LoadClientLibrary(QIVO_API_LIBRARY);
  // The calls below go through these function pointers, so the test cannot go on without them.
  ASSERT_TRUE(client.Bound());
  wrap.SetClientLibrary(client);
  EXPECT_EQ(0, Parse(wrap.InitServerConnect("127.0.0.1", 9001))["code"].asInt());
  EXPECT_EQ(0, Parse(wrap.InitServerConnect("127.0.0.1", 9002))["code"].asInt());
  signcom::ResultReply reply;
  // The library's wording is its own, so the test asks for code 3010 and requires just some text.
  // The handle is used inside the callback that lends it.
  wrap.WithKeptHandle([&](signcom::ClientHandle handle) { wrap.SetClientApiError(handle, 3010, reply); });
  EXPECT_EQ(3010, reply.code);
  EXPECT_FALSE(reply.msg.empty());
  EXPECT_EQ(0, Parse(wrap.FinalizeServerConnect())["code"].asInt());
  EXPECT_EQ("handle is null", Parse(wrap.FinalizeServerConnect())["msg"].asString());
}

}  // namespace
}  // namespace toolkit_test
