// The control's HS back-end against the fake HS library: loading, container entries, the
// certificate list texts, PIN calls on the first or the named token, and device events.
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "certactivex/keymgr/UsbKeyMgr.h"
#include "certactivex/operation/HTOperation.h"
#include "certactivex/tests/helpers/TestOperation.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "testing/hs_fake/HsFake.h"
#include "testing/skf_fake/FakeTokens.h"

using skffake::Certs;

namespace certactivex {
namespace {

// Joins the text of the log files in the module's folder. With no match glob returns nonzero and
// the result is empty.
std::string DebugFiles() {
  glob_t found{};
  std::string text;
  if (glob((deridodazuv::ModuleDirectory() + "/CertActiveX*.log").c_str(), 0, nullptr, &found) == 0)
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      struct stat st {};
      // lstat does not follow links, so a symbolic link with a matching name is skipped as well.
      if (lstat(found.gl_pathv[i], &st) != 0 || !S_ISREG(st.st_mode)) continue;  // log files only
      std::ifstream in(found.gl_pathv[i], std::ios::binary);
      text.append(std::istreambuf_iterator<char>(in), {});
    }
  globfree(&found);
  return text;
}

// One reader with one token is in place before each test, and the operation is already loaded on
// the fake library.
class HsOperation : public ::testing::Test {
 protected:
  void SetUp() override {
    hsfake::Reset();
    // The length is given because the serial holds a zero byte; as a plain C string it would end
    // after two bytes.
    hsfake::Reader reader = hsfake::MakeReader("R1", std::string("\x01\xAB\x00\x10", 4), "Hs One");
    // One container with two certificates and one with none: this is where the three entries and
    // two certificates expected below come from.
    reader.token.containers = {hsfake::MakeContainer("C-sm2", 0x30003, Certs().signSm2, Certs().encSm2),
                               hsfake::MakeContainer("C-none", 0x10001)};
    hsfake::Readers().push_back(reader);
    ASSERT_EQ(operation_.Initilize("hskey", HS_FAKE_PATH, ""), 0);
  }
  void TearDown() override {
    // Runs after every test, so calls that fail halfway must also close their device and end their
    // transaction.
    EXPECT_EQ(hsfake::OpenDevices(), 0);
    EXPECT_EQ(hsfake::OpenTransactions(), 0);
  }
  // Looks the token up anew on each call, so no reference is held while AddSecondReader grows the
  // list.
  hsfake::Token& Token(size_t reader = 0) { return hsfake::Readers()[reader].token; }
  void AddSecondReader() {
    hsfake::Reader second = hsfake::MakeReader("R2", "\x02", "Hs Two");
    // Both PINs differ from the first token's, so a call that reaches the wrong token shows up as
    // a refusal or as a changed PIN.
    second.token.userPin = "222222";
    second.token.adminPin = "22222222";
    hsfake::Readers().push_back(second);
  }

  HTOperation operation_{4};
};

TEST(HsOperationLoad, InitilizeCodes) {
  hsfake::Reset();
  struct Row {
    const char* keyType;
    const char* library;
    int code;
  };
  // The code for a library that cannot be loaded depends on the key type: 2012 for "hskey" but
  // 2005 for "voridov1". With "hskey", 2005 comes from the library built to fail at connecting.
  const Row rows[] = {
      {"hskey", HS_FAKE_PATH, 0},
      {"hskey", "libnothing-here.so", 2012},
      {"hskey", HS_FAKE_NOCONNECT_PATH, 2005},
      {"voridov1", HS_FAKE_PATH, 0},
      {"voridov1", "/nonexistent/libnothing.so", 2005},
  };
  for (const Row& row : rows) {
    HTOperation operation(4);
    EXPECT_EQ(operation.Initilize(row.keyType, row.library, ""), row.code) << row.library;
    EXPECT_EQ(operation.IsInitilized(), row.code == 0);
    // Release returns 0 after a failed Initilize too, so callers need not track whether loading
    // worked.
    EXPECT_EQ(operation.Release(), 0);
  }
  EXPECT_NE(DebugFiles().find(std::string("HTOperation::Initilize-----------------Load Path : ") + HS_FAKE_PATH +
                              "-------------------"),
            std::string::npos);
  // Without Initilize the PIN calls report 2012, while the listing calls give empty results and no
  // error code.
  HTOperation notLoaded(4);
  int retries = -1;
  EXPECT_EQ(notLoaded.VerifyUserPin("1", &retries), 2012);
  EXPECT_EQ(notLoaded.InitUserPin("1", "2", &retries), 2012);
  EXPECT_EQ(notLoaded.InitKeyUserPin("01", "1", "2", &retries), 2012);
  EXPECT_TRUE(notLoaded.GetKeyEquipmentInfo().empty());
  KeyCertList entries;
  EXPECT_EQ(notLoaded.GetAllCert(&entries), 0);
}

TEST_F(HsOperation, EntriesPerCertificateAndPerContainerWithoutKeyPairs) {
  KeyCertList entries;
  // Here the result counts entries, 2 with certificates and 1 without; SM2Operation returns the
  // number of certificates instead.
  ASSERT_EQ(operation_.GetAllCert(&entries), 3);
  // The four serial bytes 01 AB 00 10 are filled up with zeros to eight, which makes 16
  // hexadecimal digits.
  EXPECT_EQ(entries[0]->device.serialNumber, "01AB001000000000");
  EXPECT_EQ(entries[0]->device.label, "Hs One");
  EXPECT_EQ(entries[0]->device.containerName, "C-sm2");
  // The signing certificate comes first and the encryption one second, the reverse of
  // SM2Operation's order.
  EXPECT_EQ(std::u16string(entries[0]->certificate->GetSerialNumberHex(0)), Certs().signSm2Serial);
  EXPECT_EQ(std::u16string(entries[1]->certificate->GetSerialNumberHex(0)), Certs().encSm2Serial);
  EXPECT_EQ(entries[2]->device.containerName, "C-none");
  EXPECT_FALSE(entries[2]->HasCertificate());
  std::vector<KeyDeviceInfo> devices = operation_.GetKeyEquipmentInfo();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].serialNumber, "01AB001000000000");
  EXPECT_EQ(devices[0].containerName, "");
  EXPECT_EQ(operation_.GetDevCount(), 1);
}

TEST_F(HsOperation, ListTextsWithAnEncryptionCertificateLast) {
  // Only certificates count here, so C-none adds nothing, unlike in GetAllCert.
  EXPECT_EQ(operation_.GetAllCertCount(), 2);
  std::u16string info = operation_.GetAllCertGivenInfo(u"#");
  // An entry starts with the serial and "&". The text has a single "#", at its very end, although
  // the token holds two certificates, so counting separators does not give the number of
  // certificates.
  EXPECT_EQ(info.rfind(Certs().signSm2Serial + u"&", 0), 0u);
  EXPECT_EQ(info.back(), u'#');
  EXPECT_EQ(std::count(info.begin(), info.end(), u'#'), 1);
  std::string base64 = operation_.GetAllCertBase64("|");
  EXPECT_EQ(std::count(base64.begin(), base64.end(), '|'), 1);
  EXPECT_EQ(operation_.FindCertForChangePin(Certs().encSm2Serial), 0);
  EXPECT_EQ(operation_.FindCertForChangePin(u"00"), 2026);
  // The callback captures nothing and so counts through a static, which is set back to 0 in case
  // the test is repeated in one process.
  static int seen;
  seen = 0;
  // A third call would return false and turn the result into 2031, so 0 shows the callback ran at
  // most twice.
  EXPECT_EQ(operation_.EnumCertCallback([](CCertificate*, UsbKey*) { return ++seen <= 2; }), 0);
  EXPECT_EQ(operation_.EnumCertCallback([](CCertificate*, UsbKey*) { return false; }), 2031);
  EXPECT_EQ(operation_.EnumAllCertCallback([](const KeyCertEntry&, UsbKey*) { return true; }), 0);
}

TEST_F(HsOperation, NoTokenPresent) {
  // The state changes after Initilize, so the calls below have to look at the reader again and not
  // rely on what was there at loading.
  hsfake::Readers()[0].state = 0x21;
  int retries = -1;
  // With no token each family of calls answers in its own way: empty texts or 0, 2007 from the
  // enumerations, 2021 from the change by serial and 2008 from the PIN calls.
  EXPECT_EQ(operation_.GetAllCertBase64("|"), "");
  EXPECT_EQ(operation_.GetAllCertGivenInfo(u"#"), u"");
  EXPECT_EQ(operation_.GetAllCertCount(), 0);
  EXPECT_EQ(operation_.EnumCertCallback([](CCertificate*, UsbKey*) { return true; }), 2007);
  EXPECT_EQ(operation_.EnumAllCertCallback([](const KeyCertEntry&, UsbKey*) { return true; }), 2007);
  EXPECT_EQ(operation_.ChangeUsePinByCertSerialNum(Certs().signSm2Serial, u"123456", u"1", &retries), 2021);
  EXPECT_EQ(operation_.VerifyUserPin("123456", &retries), 2008);
  EXPECT_EQ(operation_.InitUserPin("12345678", "1", &retries), 2008);
  EXPECT_EQ(operation_.GetDevCount(), 0);
  // None of the failed calls above wrote to retries, so a caller can tell "no token" from "no
  // tries left".
  EXPECT_EQ(retries, -1);
}

TEST_F(HsOperation, PinChangeByCertificateSerial) {
  int retries = -1;
  EXPECT_FALSE(operation_.ExistCertSerialNumber(u"01ab3c"));
  // A wrong old PIN gives 2022 here, not the 2029 of VerifyUserPin, and does write the tries left.
  EXPECT_EQ(operation_.ChangeUsePinByCertSerialNum(Certs().signSm2Serial, u"bad", u"1", &retries), 2022);
  EXPECT_EQ(retries, 5);
  EXPECT_EQ(operation_.ChangeUsePinByCertSerialNum(Certs().signSm2Serial, u"123456", u"654321", &retries), 0);
  EXPECT_EQ(Token().userPin, "654321");
  // C-none has no certificate and yet is not counted as empty. Deleting returns 2007 even with the
  // right PIN.
  EXPECT_EQ(operation_.GetEmptyContainer(), 0);
  EXPECT_EQ(operation_.DelEmptyContainer(u"654321", &retries, &retries), 2007);
}

TEST_F(HsOperation, PinCallsUseTheFirstReader) {
  AddSecondReader();
  int retries = -1;
  // "222222" is right for the second token, so the refusal shows that only the first one is asked.
  EXPECT_EQ(operation_.VerifyUserPin("222222", &retries), 2029);
  EXPECT_EQ(retries, 5);
  // Set back to -1 to show that a successful check leaves retries unwritten.
  retries = -1;
  EXPECT_EQ(operation_.VerifyUserPin("123456", &retries), 0);
  EXPECT_EQ(retries, -1);
  EXPECT_EQ(operation_.InitUserPin("22222222", "777777", &retries), 2028);
  EXPECT_EQ(operation_.InitUserPin("12345678", "777777", &retries), 0);
  EXPECT_EQ(Token(0).userPin, "777777");
  EXPECT_EQ(Token(1).userPin, "222222");
  // A token that cannot be connected is a session failure, not a refused PIN.
  hsfake::FailCall("HSConnectDev", hsfake::kFail);
  // The PIN is correct here, so 2028 in place of 2029 is what tells a failed session from a
  // refusal. InitUserPin gives 2028 in both cases and cannot be told apart this way.
  EXPECT_EQ(operation_.VerifyUserPin("777777", &retries), 2028);
  EXPECT_EQ(operation_.InitUserPin("12345678", "1", &retries), 2028);
  // Connecting works again, so the next failure comes one step later, with the device already
  // open; TearDown then checks that it was closed.
  hsfake::FailCall("HSConnectDev", 0);
  hsfake::FailCall("HSBeginTransaction", hsfake::kFail);
  EXPECT_EQ(operation_.VerifyUserPin("777777", &retries), 2028);
}

TEST_F(HsOperation, InitKeyUserPinFindsTheTokenBySerial) {
  AddSecondReader();
  int retries = -1;
  // The one-byte serial 02 of the second token is matched in its filled-up form of 16 digits.
  EXPECT_EQ(operation_.InitKeyUserPin("0200000000000000", "22222222", "888888", &retries), 0);
  EXPECT_EQ(Token(1).userPin, "888888");
  EXPECT_EQ(Token(0).userPin, "123456");
  EXPECT_EQ(operation_.InitKeyUserPin("0200000000000000", "bad", "888888", &retries), 2028);
  EXPECT_EQ(operation_.InitKeyUserPin("0300000000000000", "22222222", "1", &retries), 2008);
  // A null retries pointer is accepted. The check below shows that neither the success, the wrong
  // admin PIN nor the unknown serial wrote a count.
  EXPECT_EQ(operation_.InitKeyUserPin("0200000000000000", "22222222", "1", nullptr), 0);
  EXPECT_EQ(retries, -1);
}

TEST_F(HsOperation, DeviceEvents) {
  EXPECT_TRUE(hsfake::Registered().empty());  // the control registers nothing by itself
  // One recorded event is read in two separate ways: the change code 2015 once, then 0, and the
  // plug state 1 once, then 0. Reading the first does not use up the second.
  operation_.ResponseDevEvent(1);
  EXPECT_EQ(operation_.ListenKeyDevEventChange(), 2015);
  EXPECT_EQ(operation_.ListenKeyDevEventChange(), 0);
  EXPECT_EQ(operation_.GetPlugState(), 1);
  EXPECT_EQ(operation_.GetPlugState(), 0);
  // Only after this call do events fired by the library reach the operation; the event fired with
  // false then gives plug state 2.
  ASSERT_TRUE(operation_.SetDevChgEvent());
  EXPECT_TRUE(hsfake::FireEvent("R1", false));
  EXPECT_EQ(operation_.ListenKeyDevEventChange(), 2015);
  EXPECT_EQ(operation_.GetPlugState(), 2);
  EXPECT_EQ(operation_.StartListenKey(), 2007);
  EXPECT_EQ(operation_.StopListenKey(), 2007);
  operation_.Release();
  EXPECT_TRUE(hsfake::FireEvent("R1", true));  // after Release: nothing recorded
  EXPECT_EQ(operation_.ListenKeyDevEventChange(), 0);
  // A fresh operation is needed because operation_ has been released. The failed registration
  // shows in the return value, not in Initilize.
  hsfake::FailCall("HSSetDevChgEvent", hsfake::kFail);
  HTOperation other(4);
  ASSERT_EQ(other.Initilize("hskey", HS_FAKE_PATH, ""), 0);
  EXPECT_FALSE(other.SetDevChgEvent());
}

TEST_F(HsOperation, KeyManagerListsAnHsKeyType) {
  // Type 4 is the interface type that operation_ is built with, so the manager reaches the same
  // back-end through the configuration alone.
  certactivex_test::WriteKeyInfo("<KeyCount count=\"1\" >\n" +
                                 certactivex_test::KeyBlock(1, "hs", 4, "", HS_FAKE_PATH));
  UsbKeyMgr manager;
  // KeyName is the token's label, while KeyType is the name from the configuration, "hs".
  EXPECT_EQ(manager.EnumKeyCount("hs"),
            "[{\"KeyName\":\"Hs One\",\"KeyType\":\"hs\",\"UsbKeySerialNumber\":"
            "\"01AB001000000000\"}]");
  std::string info = manager.EnumKeyCertInfo("hs");
  EXPECT_NE(info.find("\"ContainerName\":\"C-sm2\""), std::string::npos) << info;
  // The operation writes no count on success, so the "0" comes from the manager and does not mean
  // that no tries are left.
  EXPECT_EQ(manager.VerifyUserPin("hs", "123456"), "{\"RetryCount\":\"0\",\"VerifyValue\":\"1\"}");
  EXPECT_EQ(manager.VerifyUserPin("hs", "bad"), "{\"RetryCount\":\"5\",\"VerifyValue\":\"0\"}");
  EXPECT_TRUE(manager.InitUserPin("hs", "12345678", "999999"));
  EXPECT_EQ(Token().userPin, "999999");
  // The manager's calls return only true or false; the operation's own code, 2008 for an unknown
  // serial, is kept for LastError.
  EXPECT_FALSE(manager.InitKeyUserPin("hs", "0F00000000000000", "12345678", "1"));
  EXPECT_EQ(manager.LastError(), 2008);
}

}  // namespace
}  // namespace certactivex
