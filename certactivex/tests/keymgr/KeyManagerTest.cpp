/*
 * Runs UsbKeyMgr against a scripted back-end and checks its JSON answers and numeric codes. The
 * fixture clears the shared Backend() state and writes a configuration of three key types before
 * each test. A test then fills in entries, devices or PIN results and calls the manager by
 * key-type name. Short answers are compared as text, while the long certificate listings go
 * through Python's JSON parser so that member order, escaping and characters are judged by an
 * independent reader. Configuration and back-end state live outside the manager, so they have to
 * be in place before the call that reads them.
 */
#include <gtest/gtest.h>

#include "certactivex/keymgr/KeyTypeList.h"
#include "certactivex/keymgr/UsbKeyMgr.h"
#include "certactivex/tests/helpers/TestOperation.h"
#include "platform/registry.h"

namespace certactivex {
namespace {

using certactivex_test::Backend;
using certactivex_test::KeyBlock;
using certactivex_test::kTestInterface;
using certactivex_test::TestEntry;
using certactivex_test::WriteKeyInfo;

// Python's json module reads the text; the script sees it as `data` and prints its findings.
std::string Python(const std::string& json, const std::string& script) {
  // The script opens answer.json by its bare name and the command names check.py the same way, so
  // both files must lie in the folder RunCommand starts in.
  cert_test::WriteFile(cert_test::TempPath("answer.json"), json);
  cert_test::WriteFile(cert_test::TempPath("check.py"),
                       "import json,sys\ndata=json.load(open('answer.json',encoding='utf-8'))\n" + script + "\n");
  std::string out;
  // Standard error is merged into the output, so a parse error or traceback shows up in the
  // failure text. Malformed JSON makes json.load raise, which gives a non-zero exit status and
  // fails the test here.
  EXPECT_EQ(0, cert_test::RunCommand("python3 check.py 2>&1", &out)) << out;
  return out;
}

// Builds one certificate and returns its DER bytes, which do not depend on the key and certificate
// objects released on return. The sm2 flag picks both the key algorithm and the key usage, so the
// two cannot disagree in a test.
cert_test::Bytes MakeCertDer(const std::string& subject, bool sm2, cert_test::Bytes serial) {
  cert_test::Key key = sm2 ? cert_test::Sm2Key() : cert_test::RsaKey();
  cert_test::CertParams params;
  params.subject = subject;
  params.serial = serial;
  params.keyUsage = sm2 ? 0x20 : 0x80;  // SM2: key encipherment; RSA: digital signature
  cert_test::Cert cert = cert_test::MakeCert(params, key.get());
  return cert_test::Der(cert.get());
}

class KeyManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // Backend() outlives a single test; without this reset, entries, devices, PIN codes and
    // counters of the previous test would leak into the next one.
    Backend() = {};
    // Only T is given a provider name, which the container listing later returns as cspname. The
    // third name is a non-ASCII character, so the configuration itself holds more than plain
    // ASCII.
    WriteKeyInfo("<KeyCount count=\"3\" >\n" + KeyBlock(1, "T", kTestInterface, "Test CSP") +
                 KeyBlock(2, "U", kTestInterface) + KeyBlock(3, "淺", kTestInterface));
  }
  UsbKeyMgr mgr_;
};

TEST(KeyTypeList, SplitDropsEmptyPieces) {
  EXPECT_TRUE(SplitKeyTypeList("").empty());
  EXPECT_TRUE(SplitKeyTypeList(std::string(10000, ',')).empty());
  // Pieces are not trimmed: the blanks in " b" and "c " survive, and only pieces of zero length,
  // from the leading, doubled and trailing commas, disappear.
  EXPECT_EQ((std::vector<std::string>{"a", " b", "c "}), SplitKeyTypeList(",a,, b,c ,"));
}

TEST_F(KeyManager, CertificateListingMembersInOrder) {
  // The first subject holds a backslash and quotes, which JSON must escape, and the second a
  // character outside the 16-bit range, which needs a surrogate pair in UTF-16. The middle entry
  // has no certificate. The serials begin with a small byte or contain a zero byte, so dropped
  // zeros would show.
  Backend().entries = {
      {"SN1", "Token 1", "box", MakeCertDer("C=CN,O=Org,CN=\xE6\xB7\xBA \\ \"q\"", false, {0x01, 0xA2})},
      {"SN1", "Token 1", "empty", {}},
      {"SN2", "Token 2", "sm2", MakeCertDer("C=CN,CN=\xF0\x9F\x98\x80", true, {0x7F, 0x00, 0x10})},
  };
  std::string json = mgr_.EnumKeyCertInfo("T");
  // Compact: no blank or line break between members.
  for (const char* loose : {"\": ", "\", \"", "\n", "}, {"}) EXPECT_EQ(std::string::npos, json.find(loose)) << loose;
  std::string out = Python(json, R"(
names = ["CertBase64","CertSN","CertType","ContainerName","EndTime","StartTime","EnCertSN","EnterpriseCode",
         "EnterpriseIdentify","SecretkeyLength","UniqueIdentify","Issuser","KeyType","SequenceSubject",
         "UsbKeyAlgorithm","oid","UsbKeySerialNumber","keyName"]
print(len(data))
for item in data:
    print(list(item.keys()) == names, all(isinstance(v, str) for v in item.values()))
    print(item["CertSN"], item["UsbKeyAlgorithm"], item["ContainerName"], item["UsbKeySerialNumber"], item["KeyType"])
print("\u6dfa" in data[0]["SequenceSubject"], "\\" in data[0]["SequenceSubject"])
print("\U0001F600" in data[1]["SequenceSubject"], data[0]["SecretkeyLength"], data[0]["CertType"], data[1]["CertType"])
)");
  // Three entries give two items because the one without a certificate is left out. Serial {01,
  // A2} must read 01A2 and {7F, 00, 10} must read 7F0010. The closing 1 and 0 are the CertType of
  // the digital-signature and the key-encipherment certificate.
  EXPECT_EQ(
      "2\nTrue True\n01A2 RSA box SN1 T\nTrue True\n7F0010 SM2 sm2 SN2 T\nTrue True\nTrue 1024 1 0\n", out);
}

TEST_F(KeyManager, ContainerListingGroupsInByteOrder) {
  cert_test::Bytes der = MakeCertDer("CN=c", false, {0x0A});
  // Container "a" of SN1 occurs twice, once without a certificate and only after SN2's entry.
  // Grouping therefore has to go by serial number and container name, not by neighbouring entries.
  Backend().entries = {
      {"SN1", "L", "b", der}, {"SN1", "L", "a", der}, {"SN1", "L", "B", {}}, {"SN2", "M", "z", der}, {"SN1", "L", "a", {}},
  };
  std::string json = mgr_.EnumKeyContainers("T");
  EXPECT_NE(std::string::npos, json.find("{\"ContainerName\":\"B\",\"certArray\":[]}")) << json;
  std::string out = Python(json, R"(
names = ["CertBase64","CertSN","CertType","ContainerName","EnCertSN","EndTime","Issuser","KeyType","SecretkeyLength",
         "SequenceSubject","StartTime","UsbKeyAlgorithm","UsbKeySerialNumber","certSub","keyName","oid"]
for group in data:
    print(list(group.keys()), [c["ContainerName"] for c in group["containerArray"]])
    for c in group["containerArray"]:
        for cert in c["certArray"]:
            print(list(cert.keys()) == names, cert["certSub"] == cert["CertSN"] == "0A")
)");
  // Byte order puts 'B' (0x42) before 'a' (0x61). SN1 prints two certificate lines, one for "a"
  // and one for "b": B has no certificate, and the second "a" entry adds neither a container nor a
  // certificate.
  EXPECT_EQ(
      "['cspname', 'keyType', 'UsbKeySerialNumber', 'containerArray'] ['B', 'a', 'b']\nTrue True\nTrue True\n"
      "['cspname', 'keyType', 'UsbKeySerialNumber', 'containerArray'] ['z']\nTrue True\n",
      out);
  EXPECT_NE(std::string::npos, json.find("\"cspname\":\"Test CSP\",\"keyType\":\"T\",\"UsbKeySerialNumber\":\"SN1\""));
}

TEST_F(KeyManager, KeyTypeNamesInAnsiComeBackAsUtf8) {
  // The second byte of this GBK character is 0x5C, the ASCII backslash. Escaping the bytes before
  // converting them to UTF-8 would double it and ruin the character, so the expected text holds
  // just the three UTF-8 bytes.
  Backend().devices = {{"D1", "Label \x9C\x5C", ""}};
  // The configuration is UTF-8 here; the key-type name arrives in the ANSI code page (GBK).
  WriteKeyInfo("<KeyCount count=\"1\" >\n" + KeyBlock(1, "\x9C\x5C", kTestInterface));
  EXPECT_EQ("[{\"KeyName\":\"Label \xE6\xB7\xBA\",\"KeyType\":\"\xE6\xB7\xBA\",\"UsbKeySerialNumber\":\"D1\"}]",
            mgr_.EnumKeyCount("\x9C\x5C"));
}

TEST_F(KeyManager, ListsAndUnknownKeyTypes) {
  Backend().entries = {{"SN1", "L", "c", MakeCertDer("CN=one", false, {0x01})}};
  Backend().devices = {{"D1", "L1", ""}};
  EXPECT_EQ("[]", mgr_.EnumKeyCertInfo(""));
  EXPECT_EQ("[]", mgr_.EnumKeyCertInfo(",,"));
  EXPECT_EQ("[]", mgr_.EnumKeyCertInfo("nobody"));
  EXPECT_EQ("[]", mgr_.EnumKeyContainers("nobody"));
  // The answer follows the order of the request, U before T, and not that of the configuration. D1
  // appears under both types because both use the same test back-end.
  std::string two = mgr_.EnumKeyCount("U,T");
  EXPECT_EQ("[{\"KeyName\":\"L1\",\"KeyType\":\"U\",\"UsbKeySerialNumber\":\"D1\"},"
            "{\"KeyName\":\"L1\",\"KeyType\":\"T\",\"UsbKeySerialNumber\":\"D1\"}]",
            two);
  // An unknown key type still gets a well-formed answer with zeros as strings; the reason is
  // available only through LastError().
  EXPECT_EQ("{\"RetryCount\":\"0\",\"VerifyValue\":\"0\"}", mgr_.VerifyUserPin("nobody", "1234"));
  EXPECT_EQ(2016, mgr_.LastError());
  EXPECT_FALSE(mgr_.InitUserPin("T,U", "a", "b"));
  // The manager's deletion call answers 2 when nothing was deleted, whatever the reason, and 1
  // once a container was removed.
  EXPECT_EQ(2, mgr_.DelNullContainers("nobody,,"));
  EXPECT_EQ(0u, mgr_.OpenTarnOxbryDev());
  EXPECT_EQ(0u, mgr_.GetPlugState());
}

TEST_F(KeyManager, PerUserRegistrationComesFirst) {
  Backend().devices = {{"D1", "L1", ""}};
  WriteKeyInfo("<KeyCount count=\"1\" >\n" + KeyBlock(1, "mine", kTestInterface), true);
  // T exists only in the fixture's configuration, and asking for it gives nothing here: a per-user
  // registration replaces the other one and is not merged with it.
  EXPECT_EQ("[{\"KeyName\":\"L1\",\"KeyType\":\"mine\",\"UsbKeySerialNumber\":\"D1\"}]", mgr_.EnumKeyCount("mine,T"));
  HKEY key = nullptr;
  // The per-user registration has to go, because it would take precedence over what SetUp writes
  // for the tests that run afterwards.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, KEY_ALL_ACCESS, &key));
  RegDeleteTreeW(key, u"CLSID");
  RegCloseKey(key);
}

TEST_F(KeyManager, VerifyUserPinAnswersTheBackEnd) {
  Backend().retries = 5;
  EXPECT_EQ("{\"RetryCount\":\"5\",\"VerifyValue\":\"1\"}", mgr_.VerifyUserPin("T", "1234"));
  // A failing code turns VerifyValue to 0, but the retry count is still passed on, so a caller can
  // show how many attempts are left.
  Backend().verifyCode = 0x0A000024;
  Backend().retries = 4;
  EXPECT_EQ("{\"RetryCount\":\"4\",\"VerifyValue\":\"0\"}", mgr_.VerifyUserPin("T", "1234"));
  // One back-end call for each verification matters: a hidden second try with a wrong PIN would
  // use up another attempt.
  EXPECT_EQ(2, Backend().pinCalls);
}

TEST_F(KeyManager, OpenTarnOxbryDevKeepsOneSetPerProcess) {
  WriteKeyInfo("<KeyCount count=\"1\" >\n" + KeyBlock(1, "TarnOxbry", kTestInterface));
  Backend().devices = {{"D1", "L1", ""}, {"D2", "L2", ""}};
  EXPECT_EQ(2u, mgr_.OpenTarnOxbryDev());
  UsbKeyMgr other;
  // The second manager reports the same two devices while the back-end still counts one live
  // operation, so the set belongs to the process and not to a manager.
  EXPECT_EQ(2u, other.OpenTarnOxbryDev());
  EXPECT_EQ(1, Backend().live);
  // Both managers still exist here, yet the live count falls to 0: the kept set ends by this
  // explicit call and not with a manager's lifetime.
  UsbKeyMgr::ReleaseKeptDevices();
  EXPECT_EQ(0, Backend().live);
}

TEST_F(KeyManager, NoCertificatesIsNotAnError) {
  // An empty listing is reported twice over: as valid JSON "[]" and as code 2007 in LastError(),
  // so callers can parse the text without checking the code first.
  EXPECT_EQ("[]", mgr_.EnumKeyCertInfo("T,U"));
  EXPECT_EQ("[]", mgr_.EnumKeyContainers("T"));
  EXPECT_EQ(2007, mgr_.LastError());
}

TEST_F(KeyManager, UnbuiltAndUnknownInterfaceTypes) {
  WriteKeyInfo("<KeyCount count=\"3\" >\n" + KeyBlock(1, "skf", 2) + KeyBlock(2, "odd", 77) + KeyBlock(3, "neg", -1));
  for (const char* name : {"skf", "odd", "neg"}) {
    // A configured type without a usable back-end still yields a key object. A non-null pointer is
    // therefore no proof that it works; HasOperation() tells, and calls on such a key answer 2005.
    std::unique_ptr<UsbKey> key = mgr_.InitUsbKey(name);
    ASSERT_TRUE(key) << name;
    EXPECT_FALSE(key->HasOperation()) << name;
    EXPECT_EQ(2005, key->VerifyUserPin("1", nullptr));
  }
  EXPECT_EQ("[]", mgr_.EnumKeyCertInfo("skf,odd,neg"));
  EXPECT_EQ(2, mgr_.DelNullContainers("skf,odd,neg"));
}

}  // namespace
}  // namespace certactivex
