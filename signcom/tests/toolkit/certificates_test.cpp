// Certificate information and lists, and the life-cycle answers.
#include <gtest/gtest.h>

#include "ToolkitWorld.h"
#include "signcom/tests/helpers/Command.h"
#include "signcom/tests/helpers/LogCapture.h"
#include "signcom/toolkit/CertListFilter.h"

namespace toolkit_test {
namespace {

// Takes expected values from the openssl command line, so the wrapper's answers are checked
// against an independent reading of the same certificates.
class CertificateTest : public ToolkitTest {
 protected:
  // An OpenSSL view of a token certificate: "subject", "serial", "issuer".
  static std::string Field(const char* cert, const char* field) {
    // The esc_msb exception leaves non-ASCII characters as raw UTF-8 bytes, which Gbk can then
    // convert.
    std::string line = signcom_test::CommandOutput(std::string("openssl x509 -noout -nameopt RFC2253,-esc_msb -") +
                                                   field + " -in " + World().token + cert);
    // Keeps what lies between the first equals sign and the final newline. For "serial=0A1B" plus
    // newline the size is 12 and the sign is at 6, so 12 - 6 - 2 = 4 characters from position 7
    // remain. Later equals signs, as in a DN, are kept.
    return line.substr(line.find('=') + 1, line.size() - line.find('=') - 2);
  }
  // Builds the exact text of one filtered entry, with names in alphabetical order and no spaces.
  // The key algorithm goes into certtype, and SC or EC into type.
  static std::string Entry(const char* cert, const char* type, const char* algorithm) {
    return std::string("{\"certtype\":\"") + algorithm + "\",\"dn\":\"" + Gbk(Field(cert, "subject")) +
           "\",\"sn\":\"" + Field(cert, "serial") + "\",\"type\":\"" + type + "\"}";
  }
};

TEST_F(CertificateTest, CertInfoAnswersTheSevenItemsAsAnObject) {
  std::string answer = Wrap().getCertInfo("SC", "", "", "", "", "", "1");
  std::string der = signcom_test::CommandOutput("openssl x509 -outform DER -in " + World().token + "sc_cert.pem");
  Json::Value reply = Parse(answer);
  ASSERT_EQ(0, reply["code"].asInt()) << answer;
  const Json::Value& data = reply["data"];
  // The whole reply is compared as text, so member order, tabs and line breaks are part of the
  // contract. Both dates are copied from the reply itself, which means this comparison proves only
  // their position; the length check further down covers beginDate.
  const std::string expected = "{\n\t\"code\" : 0,\n\t\"data\" : \n\t{\n\t\t\"beginDate\" : \"" +
                               data["beginDate"].asString() + "\",\n\t\t\"endDate\" : \"" + data["endDate"].asString() +
                               "\",\n\t\t\"strCertBase64\" : \"" + Base64(der) + "\",\n\t\t\"strCertDN\" : \"" +
                               Gbk(Field("sc_cert.pem", "subject")) + "\",\n\t\t\"strCertIssuserDN\" : \"" +
                               Field("sc_cert.pem", "issuer") + "\",\n\t\t\"strCertSN\" : \"" +
                               Field("sc_cert.pem", "serial") + "\",\n\t\t\"userName\" : \"" + Gbk("签名用户") +
                               "\"\n\t},\n\t\"msg\" : \"" + Gbk("操作成功") + "\"\n}\n";
  EXPECT_EQ(expected, answer);
  EXPECT_EQ(14u, data["beginDate"].asString().size());
  Names items;
  for (const std::vector<std::string>& call : Calls())
    if (call[0] == "GetCertInfo") items.push_back(call[2]);
  // One GetCertInfo call is made per item, and the order of these requests is fixed as well.
  EXPECT_EQ((Names{"-1", "0", "1", "2", "5", "6", "9"}), items);
  EXPECT_EQ("GetErrorCode", CallNames().back());
}

TEST_F(CertificateTest, ChooseTypeIsSentOnlyWhenGivenAndFiltersPassThrough) {
  struct Case {
    const char* chooseType;
    Names calls;
  };
  // An empty value skips SetCertChooseType, while "0" counts as given and is sent.
  const Case cases[] = {
      {"", {"Initialize", "SetCert2"}},
      {"2", {"Initialize", "SetCertChooseType", "SetCert2"}},
      {"0", {"Initialize", "SetCertChooseType", "SetCert2"}},
  };
  for (const Case& c : cases) {
    ResetFake();
    Parse(Wrap().getCertInfo("SC", "", "", "", "", c.chooseType, "2"));
    std::vector<std::vector<std::string>> calls = Calls();
    Names names;
    // Only the leading calls are collected, as many as the row lists; the item queries that follow
    // do not matter here.
    for (size_t i = 0; i < calls.size() && i < c.calls.size(); ++i) names.push_back(calls[i][0]);
    EXPECT_EQ(c.calls, names) << c.chooseType;
    if (c.calls.size() == 3) {
      // The value is reduced to a flag: "0" is sent as "0", and the "2" of the second row as "1".
      EXPECT_EQ(c.chooseType[0] == '0' ? "0" : "1", calls[1][1]);
    }
    // SetCert2 is the last of the listed calls, at index 1 without a choose type and at index 2
    // with one. Its arguments are the same in each row, so the choose type never leaks into them.
    EXPECT_EQ((Names{"SetCert2", "SC", "", "", "", "", "", "2"}), calls[c.calls.size() - 1]);
  }
}

TEST_F(CertificateTest, CertInfoChecksItsTypesFirst) {
  Json::Value reply = Parse(Wrap().getCertInfo("", "", "", "", "", "", "1"));
  EXPECT_EQ(Gbk("证书类型不能为空"), reply["msg"].asString());
  reply = Parse(Wrap().getCertInfo("SC", "", "", "", "", "", ""));
  EXPECT_EQ(Gbk("证书种类不能为空"), reply["msg"].asString());
  EXPECT_EQ(1, reply["code"].asInt());
  reply = Parse(Wrap().getCertInfo("EC", "CN=nobody", "", "", "", "", "1"));
  // The toolkit's own code is passed on unchanged, unlike the code 1 used for a rejected argument.
  EXPECT_EQ(0x0A000002, reply["code"].asInt());
  // The log covers all three requests, yet shows the calls of one: both rejected requests returned
  // before even Initialize.
  EXPECT_EQ((Names{"Initialize", "SetCert2", "GetErrorMessage"}), CallNames());
}

TEST_F(CertificateTest, ListsComeRawOrFilteredByKeyAlgorithm) {
  Json::Value reply = Parse(Wrap().getCertList(1));
  ASSERT_EQ(0, reply["code"].asInt());
  // The data member is a string that itself contains JSON, so it has to be parsed a second time.
  Json::Value list = Parse(reply["data"].asString());
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ((std::vector<std::string>{"GetCertLists", "SC", "", "", "", "", "-1"}), Calls()[1]);

  const std::string rsa = Entry("sc_cert.pem", "SC", "RSA");
  const std::string sm2 = Entry("sm2_cert.pem", "SC", "SM2");
  struct Case {
    const char* nameType;
    std::string data;
  };
  // "0" keeps both certificates, "1" only RSA and "2" only SM2. A value outside these, or an empty
  // one, is no error: the code stays 0 and the data is the text null.
  const Case cases[] = {{"0", "[" + rsa + "," + sm2 + "]"}, {"1", "[" + rsa + "]"}, {"2", "[" + sm2 + "]"},
                        {"3", "null"},                    {"", "null"}};
  for (const Case& c : cases) {
    reply = Parse(Wrap().getCertListEx(1, "", c.nameType));
    EXPECT_EQ(0, reply["code"].asInt());
    EXPECT_EQ(c.data, reply["data"].asString()) << c.nameType;
  }
  // The requests above filled the log; after the reset, index 1 refers to this request's list call
  // again.
  ResetFake();
  reply = Parse(Wrap().getCertListEx(2, "Toolkit", "0"));
  EXPECT_EQ("[" + Entry("ec_cert.pem", "EC", "RSA") + "]", reply["data"].asString());
  EXPECT_EQ("Toolkit", Calls()[1][2]);
}

TEST_F(CertificateTest, AListThatIsNotJsonIsEmptyAndLogged) {
  signcom_test::LogCapture log;
  EXPECT_EQ("null", signcom::FilterCertList("[{\"dn\":", "0"));
  // Valid JSON, but an object and not an array, so it is treated like unreadable input.
  EXPECT_EQ("null", signcom::FilterCertList("{\"dn\":\"x\"}", "0"));
  // Nested deeper than the reader goes.
  EXPECT_EQ("null", signcom::FilterCertList(std::string(1100, '[') + std::string(1100, ']'), "0"));
  // Values that are not strings are turned into text, 12 into "12" and true into "true", and an
  // absent dn becomes empty. The second entry is dropped because the algorithm is compared with
  // case: "rsa" is not "RSA".
  EXPECT_EQ("[{\"certtype\":\"RSA\",\"dn\":\"\",\"sn\":\"12\",\"type\":\"true\"}]",
            signcom::FilterCertList("[{\"sn\":12,\"type\":true,\"certtype\":\"RSA\"},{\"certtype\":\"rsa\"}]", "1"));
  ASSERT_FALSE(log.Messages().empty());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix of
  // the first message.
  EXPECT_EQ(0u, log.Messages()[0].rfind("parseJson err. ", 0));
}

TEST_F(CertificateTest, AWrongListTypeTouchesNothing) {
  // Only 1 and 2 are valid list types, so the values on either side of that range and a negative
  // one are tried.
  for (int type : {0, 3, -1}) {
    Json::Value reply = Parse(Wrap().getCertList(type));
    EXPECT_EQ(1, reply["code"].asInt());
    EXPECT_EQ(Gbk("证书类型传入错误"), reply["msg"].asString());
    EXPECT_EQ(Gbk("证书类型传入错误"), Parse(Wrap().getCertListEx(type, "", "0"))["msg"].asString());
  }
  EXPECT_TRUE(CallNames().empty());
}

TEST_F(CertificateTest, FinalizeKeepsTheToolkitWorking) {
  Json::Value reply = Parse(Wrap().Finalize());
  EXPECT_EQ(0, reply["code"].asInt());
  EXPECT_EQ(Gbk("操作成功"), reply["msg"].asString());
  // Finalize reports success without calling the toolkit. That matters because the wrapper is
  // shared: a real release here would leave the tests that run afterwards without a component.
  EXPECT_TRUE(CallNames().empty());
  EXPECT_EQ(0, Parse(Wrap().Initialize())["code"].asInt());
  EXPECT_EQ(0, Parse(Wrap().getCertList(2))["code"].asInt());
}

TEST_F(CertificateTest, WithoutAComponentEveryOperationAnswersItsCode) {
  signcom::PexoWrap& wrap = WrapWithoutToolkit();
  // AttachSignNoInit differs from the rest, with code 10 and its own message, because it skips the
  // initialising step whose failure the other operations report. Finalize has a message of its own
  // but keeps code 1.
  ExpectAnswers({
      {wrap.Initialize(), 1, "控件初始化失败"},
      {wrap.Finalize(), 1, "控件释放失败"},
      {wrap.AttachSign("a", "", ""), 1, "控件初始化失败"},
      {wrap.AttachSignNoInit("a", "", ""), 10, "pexo加载失败"},
      {wrap.AttachSignByFile("a", "", "", ""), 1, "控件初始化失败"},
      {wrap.VerifyAttachedSign("a", "b"), 1, "控件初始化失败"},
      {wrap.VerifyAttachSignByFile("a", ""), 1, "控件初始化失败"},
      {wrap.EncryptEnvelop("a", "", ""), 1, "控件初始化失败"},
      {wrap.DecryptFromFile("k", "a", "b"), 1, "控件初始化失败"},
      {wrap.getCertInfo("SC", "", "", "", "", "", "1"), 1, "控件初始化失败"},
      {wrap.getCertListEx(1, "", "0"), 1, "控件初始化失败"},
      {wrap.ForcePinDialog(), 1, "控件初始化失败"},
      {wrap.CancelPinDialog(), 1, "控件初始化失败"},
      {wrap.EnablePinDialog("1"), 1, "控件初始化失败"},
  });
  signcom::ResultReply reply;
  EXPECT_FALSE(wrap.CheckToolkit(reply));
  EXPECT_FALSE(wrap.InitializeToolkit(reply));
}

}  // namespace
}  // namespace toolkit_test
