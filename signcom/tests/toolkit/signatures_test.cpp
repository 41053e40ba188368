// Attached signatures through the wrapper: the toolkit's calls, OpenSSL as the peer, and the answers.
#include <gtest/gtest.h>

#include "ToolkitWorld.h"
#include "signcom/tests/helpers/Command.h"

namespace toolkit_test {
namespace {

// Signs and verifies through the wrapper and checks each direction against the openssl command
// line: openssl verifies what the wrapper signed, and the wrapper verifies what openssl signed.
// Replies are compared with the signer's DN and serial number read from the certificate itself.
// Signing takes its certificate and PIN steps before AttachSignStr and makes no Initialize call,
// whereas verifying a text starts with one. Callers use GBK text, while the signed content is
// UTF-8.
class SignatureTest : public ToolkitTest {
 protected:
  // The signer DN as OpenSSL prints it, in the ANSI code page.
  static std::string SignerDN() {
    // -esc_msb switches off the escaping of bytes above 127, so a Chinese name comes out as plain
    // UTF-8 that Gbk() can convert.
    std::string line = signcom_test::CommandOutput("openssl x509 -noout -subject -nameopt RFC2253,-esc_msb -in " +
                                                   Token("sc_cert.pem"));
    // Skips the 8 characters of the prefix and drops the line end: a line of 30 characters leaves
    // 30 - 9 = 21.
    return Gbk(line.substr(8, line.size() - 9));  // "subject=" ... "\n"
  }
  // An attached DER signature made by the openssl command line, as Base64.
  static std::string OpensslSignature(const std::string& content) {
    std::string path = World().root + "/openssl_content";
    WriteAll(path, content);
    // -nodetach keeps the content inside the signature, as an attached signature needs, and
    // -binary leaves its line ends alone.
    return Base64(signcom_test::CommandOutput("openssl cms -sign -binary -nodetach -outform DER -signer " +
                                              Token("sc_cert.pem") + " -inkey " + Token("sc_key.pem") + " -in " +
                                              path));
  }
};

TEST_F(SignatureTest, AttachSignSelectsThenSignsAndOpensslGetsTheOriginalBack) {
  const std::string original = Gbk("签名原文 text");
  Json::Value reply = Parse(Wrap().AttachSign(original, "", "123456"));
  ASSERT_EQ(0, reply["code"].asInt()) << reply["msg"].asString();
  EXPECT_EQ((Names{"SetCertChooseType", "SetCert", "SetPinCode", "AttachSignStr", "GetErrorCode"}), CallNames());
  // The PIN is recorded masked, so the test can tell that it was set but not compare its value.
  EXPECT_EQ("***", Calls()[2][1]);

  std::string der = Unbase64(reply["data"].asString());
  std::string path = World().root + "/signature.der";
  WriteAll(path, der);
  std::string out = signcom_test::CommandOutput("openssl cms -verify -inform DER -binary -CAfile " + Token("ca.pem") +
                                                " -in " + path + " 2>/dev/null");
  // The signature holds the UTF-8 form of the GBK original that was passed in.
  EXPECT_EQ(Utf8(original), out);
}

TEST_F(SignatureTest, SelectionDependsOnOperationAndDNAndThePinOnlyWhenGiven) {
  struct Case {
    bool noInit;
    std::string dn;
    std::string pin;
    Names calls;
  };
  // Kept in UTF-8 because SetCert2 is recorded that way; the calls below turn it back into GBK for
  // the wrapper.
  const std::string dn = Utf8(SignerDN());
  // SetCert is used just when AttachSign gets no DN. A DN or the NoInit variant leads to SetCert2,
  // with an empty DN in the second row. SetPinCode appears only in the row with a PIN.
  const Case cases[] = {
      {false, "", "", {"SetCertChooseType", "SetCert", "AttachSignStr", "GetErrorCode"}},
      {true, "", "", {"SetCertChooseType", "SetCert2", "AttachSignStr", "GetErrorCode"}},
      {false, dn, "", {"SetCertChooseType", "SetCert2", "AttachSignStr", "GetErrorCode"}},
      {true, dn, "123456", {"SetCertChooseType", "SetCert2", "SetPinCode", "AttachSignStr", "GetErrorCode"}},
  };
  for (const Case& c : cases) {
    ResetFake();
    std::string answer = c.noInit ? Wrap().AttachSignNoInit("abc", Gbk(c.dn), c.pin)
                                  : Wrap().AttachSign("abc", Gbk(c.dn), c.pin);
    EXPECT_EQ(0, Parse(answer)["code"].asInt()) << answer;
    EXPECT_EQ(c.calls, CallNames()) << c.noInit << " " << c.dn;
    for (const std::vector<std::string>& call : Calls()) {
      if (call[0] == "SetCert2") {
        EXPECT_EQ((Names{"SetCert2", "SC", c.dn, "", "", "", "", ""}), call);
      }
    }
  }
}

TEST_F(SignatureTest, AnOpensslSignatureVerifiesWithItsSignerDN) {
  const std::string original = Gbk("由对方签名");
  std::string signature = OpensslSignature(Utf8(original));
  // The original goes in as GBK although openssl signed UTF-8 bytes, so the wrapper has to convert
  // before it compares.
  Json::Value reply = Parse(Wrap().VerifyAttachedSign(signature, original));
  EXPECT_EQ(0, reply["code"].asInt()) << Utf8(reply["msg"].asString());
  EXPECT_EQ(SignerDN(), reply["data"].asString());
  EXPECT_EQ("Initialize", CallNames().front());

  reply = Parse(Wrap().VerifyAttachedSignEx(signature, original));
  // The data field is itself JSON text held in a string, so the order of its keys counts in this
  // comparison.
  EXPECT_EQ("{\"CertDN\":\"" + SignerDN() + "\"}", reply["data"].asString());
  // With an empty original there is nothing to compare, and the signed content is returned beside
  // the DN. VerifyAttachedSign refuses an empty original instead.
  reply = Parse(Wrap().VerifyAttachedSignEx(signature, ""));
  EXPECT_EQ("{\"CertDN\":\"" + SignerDN() + "\",\"Original\":\"" + original + "\"}", reply["data"].asString());
}

TEST_F(SignatureTest, AnOriginalThatDiffersInOneByteIsWrong) {
  std::string signature = Parse(Wrap().AttachSign("original", "", ""))["data"].asString();
  for (bool ex : {false, true}) {
    // The changed text is as long as the original, so comparing lengths would not find the
    // difference.
    Json::Value reply = Parse(ex ? Wrap().VerifyAttachedSignEx(signature, "originaL")
                                 : Wrap().VerifyAttachedSign(signature, "originaL"));
    EXPECT_EQ(-1, reply["code"].asInt());
    EXPECT_EQ(Gbk("原文不正确"), reply["msg"].asString());
    // The signer is not named when the content does not match, even though the signature belongs
    // to that signer.
    EXPECT_EQ("", reply["data"].asString());
  }
}

TEST_F(SignatureTest, FilesAreSignedAndVerifiedWithSignerAndSavedContent) {
  const std::string in = World().root + "/to_sign.bin";
  const std::string out = World().root + "/signed.p7";
  const std::string saved = World().root + "/saved.bin";
  // 13 bytes: 4, the zero byte, and 8 with the line end. Both special bytes must come back
  // unchanged in the saved file.
  WriteAll(in, std::string("file\0content\n", 13));
  Json::Value reply = Parse(Wrap().AttachSignByFile(in, out, "", ""));
  ASSERT_EQ(0, reply["code"].asInt()) << Utf8(reply["msg"].asString());
  EXPECT_EQ(out, reply["data"].asString());

  // Drops the signing calls so that the first recorded name below belongs to the verification.
  ResetFake();
  reply = Parse(Wrap().VerifyAttachSignByFile(out, saved));
  ASSERT_EQ(0, reply["code"].asInt()) << Utf8(reply["msg"].asString());
  std::string serial = signcom_test::CommandOutput("openssl x509 -noout -serial -in " + Token("sc_cert.pem"));
  // The prefix "serial=" has 7 characters, and the line end is one more, hence the 8.
  serial = serial.substr(7, serial.size() - 8);
  EXPECT_EQ("{\"CertDN\":\"" + SignerDN() + "\",\"CertSN\":\"" + serial + "\",\"FileName\":\"" + saved + "\"}",
            reply["data"].asString());
  EXPECT_EQ(ReadAll(in), ReadAll(saved));
  EXPECT_EQ("VerifyAttachSignByFile", CallNames().front());  // no initialisation
}

TEST_F(SignatureTest, EmptyArgumentsAnswerBeforeTheToolkit) {
  signcom::PexoWrap& wrap = Wrap();
  ExpectAnswers({
      {wrap.AttachSign("", "", "1"), 1, "签名原文不能为空"},
      {wrap.AttachSignNoInit("", "", "1"), 1, "签名原文不能为空"},
      {wrap.AttachSignByFile("", "out", "", ""), 1, "被签名的文件不能为空"},
      {wrap.VerifyAttachedSign("", "x"), 1, "签名结果不能为空"},
      {wrap.VerifyAttachedSign("x", ""), 1, "原文不能为空"},
      {wrap.VerifyAttachedSignEx("", "x"), 1, "签名结果不能为空"},
      {wrap.VerifyAttachSignByFile("", "x"), 1, "签名的文件不能为空"},
  });
  // These refusals leave no trace in the toolkit, not even the certificate selection.
  EXPECT_TRUE(CallNames().empty());
}

TEST_F(SignatureTest, AWrongPinIsTheToolkitsCodeAndText) {
  Json::Value reply = Parse(Wrap().AttachSign("abc", "", "000000"));
  EXPECT_EQ(0x0A000003, reply["code"].asInt());
  EXPECT_EQ(Gbk("PIN码错误"), reply["msg"].asString());
  // The toolkit rejects the PIN at SetPinCode, so AttachSignStr is not called, and the reply takes
  // over the toolkit's code and text.
  EXPECT_EQ((Names{"SetCertChooseType", "SetCert", "SetPinCode", "GetErrorMessage"}), CallNames());
}

}  // namespace
}  // namespace toolkit_test
