// The key manager over CSP key types and keys without a back-end; the CSP back-end's answers; the
// output buffer rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deridodazuv/backend/CSPOperation.h"
#include "deridodazuv/base/DriverFolder.h"
#include "deridodazuv/base/OutputBuffer.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/keymanager/UsbKey.h"
#include "deridodazuv/keymanager/UsbKeyMgr.h"
#include "deridodazuv/tests/helpers/DbFixture.h"

using namespace deridodazuv;

namespace {

// Follows key types from a KeyBaseInfo row through UsbKeyMgr and UsbKey down to CSPOperation, and
// checks how answers and error codes come back up. InitUsbKey creates a key with its back-end and
// registers it, while a UsbKey built directly has none until InitOperation is called. Type 1
// selects the CSP back-end, which holds no devices or certificates and refuses PIN work, so
// expected values are zeros, empty texts and ERR_UNKNOWN. The last two tests cover the driver
// folder text and the rule for copying text to a caller's buffer.
KeyBaseInfo Row(const std::string& id, int useDllType) {
  KeyBaseInfo row;
  row.key_driver_id = id;
  row.key_name = "key-" + id;
  row.use_dll_type = useDllType;
  return row;
}

TEST(UsbKeyMgr, InitUsbKeyRefusesDuplicatesAndUnknownTypes) {
  UsbKeyMgr manager;
  KeyBaseInfo csp = Row("1", 1);
  UsbKey* first = manager.InitUsbKey(csp);
  ASSERT_NE(first, nullptr);
  // A second row with the same id is refused, and the key registered first stays reachable under
  // that id.
  EXPECT_EQ(manager.InitUsbKey(csp), nullptr);
  EXPECT_EQ(manager.GetErrorCode(), ERR_KEY_REPEAT);
  EXPECT_EQ(manager.GetUsbKeyByKeyDriverId("1"), first);
  // Neither type has a back-end. The failed key must not stay in the manager, or later walks over
  // the keys would meet one that cannot work.
  for (int type : {0, 7}) {
    KeyBaseInfo other = Row("t" + std::to_string(type), type);
    EXPECT_EQ(manager.InitUsbKey(other), nullptr);
    EXPECT_EQ(manager.GetErrorCode(), ERR_OPERATION_INIT);
    EXPECT_EQ(manager.GetUsbKeyByKeyDriverId(other.key_driver_id), nullptr);
  }
  // Passing 0 yields the text of the manager's last error, here the one left by the loop above.
  EXPECT_EQ(manager.GetErrorMsg(0), "Usb Key Operation init error");
  EXPECT_FALSE(manager.AddUsbKey(nullptr));
  EXPECT_EQ(manager.ReleaseUsbKey("missing"), ERR_KEY_NOT_FIND);
  EXPECT_EQ(manager.ReleaseUsbKey("1"), 0);
  EXPECT_EQ(manager.GetUsbKeyByKeyDriverId("1"), nullptr);
}

TEST(UsbKeyMgr, CspKeyTypesAnswerTheEmptyQueries) {
  UsbKeyMgr manager;
  KeyBaseInfo a = Row("1", 1), b = Row("3", 1);
  manager.InitUsbKey(a);
  manager.InitUsbKey(b);
  EXPECT_TRUE(manager.StartListen());
  std::vector<std::string> list{"kept"};
  EXPECT_EQ(manager.GetUsbKeyUsingList(list), 0);
  // The two list calls differ: GetUsbKeyUsingList leaves existing entries alone when it finds no
  // devices, while ListenUsbKeyDevChanged empties the list.
  EXPECT_EQ(list, std::vector<std::string>{"kept"});
  EXPECT_EQ(manager.ListenUsbKeyDevChanged(list), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(manager.GetKeyByCertSerialNumber(u"01"), nullptr);
  EXPECT_EQ(manager.GetEmptyContainerUsbKey(list), 0);
  std::u16string text = u"kept";
  EXPECT_EQ(manager.GetEmptyContainerUsbKeyEx(text), 0);
  EXPECT_EQ(text, u"kept");
  int deleted = -1, retries = -1;
  // The CSP back-end refuses deletion (2005): the walk stops there.
  EXPECT_EQ(manager.DelEmptyContainerUsbKey(list, u"1234", &deleted, &retries), ERR_UNKNOWN);
  // The count is set to 0 although the walk failed, so the caller does not keep its old -1.
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(manager.GetErrorCode(), ERR_UNKNOWN);
  // Both counters may be null here; the result is still the back-end's refusal.
  EXPECT_EQ(manager.DelEmptyContainerUsbKeyEx(u"CN=x", u"1234", nullptr, nullptr), ERR_UNKNOWN);
}

// With no keys to walk, deletion succeeds and the first call sets both counters to 0. A subject
// that nobody has is no error at this level either, unlike the 2022 that the HS back-end returns.
TEST(UsbKeyMgr, AnEmptyManagerAnswersZeroAndNothingToDelete) {
  UsbKeyMgr manager;
  std::vector<std::string> names;
  int deleted = -1, retries = -1;
  EXPECT_TRUE(manager.StartListen());
  EXPECT_EQ(manager.DelEmptyContainerUsbKey(names, u"1234", &deleted, &retries), ERR_SQLITE_OK);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(retries, 0);
  EXPECT_EQ(manager.DelEmptyContainerUsbKeyEx(u"CN=nobody", u"1234", &deleted, &retries), ERR_SQLITE_OK);
  EXPECT_EQ(deleted, 0);
}

// Built directly, the key has no back-end: counts are 0, texts are empty and codes are 2005, and
// the caller's retry value of 7 is not touched.
TEST(UsbKey, WithoutABackEndEveryForwardSets2005) {
  UsbKeyMgr manager;
  KeyBaseInfo row = Row("9", 1);
  UsbKey key(row, &manager);
  EXPECT_EQ(key.GetKeyName(), "key-9");
  EXPECT_EQ(key.ReleaseOperation(), ERR_UNKNOWN);
  EXPECT_FALSE(key.StartListenKey());
  EXPECT_EQ(key.GetDevCount(), 0);
  EXPECT_EQ(key.GetAllCertBase64(), "");
  int retries = 7;
  EXPECT_EQ(key.ChangeUsePinByCertSerialNum(u"01", u"1", u"2", &retries), ERR_UNKNOWN);
  EXPECT_EQ(retries, 7);
  EXPECT_EQ(key.GetErrorCode(), ERR_UNKNOWN);
  EXPECT_EQ(key.InitOperation(), ERR_SQLITE_OK);
  // A key takes one back-end; a second InitOperation is refused.
  EXPECT_EQ(key.InitOperation(), ERR_OPERATION_EXIST);
}

TEST(UsbKey, APinTheAnsiCodePageCannotCarryIsRefusedBeforeTheBackEnd) {
  UsbKeyMgr manager;
  KeyBaseInfo row = Row("9", 1);
  UsbKey key(row, &manager);
  ASSERT_EQ(key.InitOperation(), ERR_SQLITE_OK);
  // The emoji U+1F600 has no GBK form. ERR_PARAMETER shows that the key itself stopped the PIN,
  // since the CSP back-end would have answered ERR_UNKNOWN.
  const std::u16string lacking = u"12\U0001F600";
  EXPECT_EQ(key.ChangeUsePinByCertSerialNum(u"01", lacking, u"1234", nullptr), ERR_PARAMETER);
  // The old PIN is valid here, so this shows that the new one is checked as well.
  EXPECT_EQ(key.ChangeUsePinByCertSerialNum(u"01", u"1234", lacking, nullptr), ERR_PARAMETER);
  EXPECT_EQ(key.DelEmptyContainer(lacking, nullptr, nullptr), ERR_PARAMETER);
  EXPECT_EQ(key.DelEmptyContainerEx(u"CN=x", lacking, nullptr, nullptr), ERR_PARAMETER);
  // A PIN GBK carries reaches the CSP back-end, which refuses PIN work.
  EXPECT_EQ(key.ChangeUsePinByCertSerialNum(u"01", u"密码12", u"1234", nullptr), ERR_UNKNOWN);
}

TEST(CSPOperation, AnswersTheDefaultsAndLogsItsRelease) {
  auto* csp = new CSPOperation;
  EXPECT_EQ(csp->Initilize("name", "csp", "dir"), 0);
  // Initilize returns 0 but does not mark this back-end as initialised, so its return value and
  // IsInitilized disagree by design of the class.
  EXPECT_FALSE(csp->IsInitilized());
  EXPECT_EQ(csp->keyTypeName(), "");
  EXPECT_EQ(csp->StartListenKey(), 0);
  EXPECT_EQ(csp->StopListenKey(), 0);
  EXPECT_EQ(csp->ListenKeyDevEventChange(), 0);
  EXPECT_EQ(csp->GetDevCount(), 0);
  EXPECT_EQ(csp->GetAllCertCount(), 0);
  EXPECT_EQ(csp->GetAllCertBase64("||"), "");
  EXPECT_EQ(csp->GetAllCertGivenInfo(u"||"), u"");
  EXPECT_FALSE(csp->ExistCertSerialNumber(u"01"));
  int retries = 5;
  EXPECT_EQ(csp->ChangeUsePinByCertSerialNum(u"01", u"1", u"2", &retries), ERR_UNKNOWN);
  EXPECT_EQ(csp->FindCertForVerifyPin(u"01", nullptr), ERR_UNKNOWN);
  EXPECT_EQ(csp->GetEmptyContainer(), 0);
  std::vector<std::u16string> subjects{u"kept"};
  EXPECT_EQ(csp->GetEmptyContainerEx(subjects), 0);
  EXPECT_EQ(subjects.size(), 1u);
  EXPECT_EQ(csp->DelEmptyContainer(u"1", nullptr, nullptr), ERR_UNKNOWN);
  EXPECT_EQ(csp->DelEmptyContainerEx(u"s", u"1", nullptr, nullptr), ERR_UNKNOWN);
  EXPECT_EQ(csp->VerifyRootCert(u"01"), ERR_UNKNOWN);
  std::u16string folder = csp->GetDriverFolder();
  // The expected ending is 10 units long: eight letters and two backslashes.
  EXPECT_EQ(folder.substr(folder.size() - 10), u"\\drivelib\\");

  std::string debugFolder = ModuleDirectory();
  auto before = deridodazuv_test::FilesStartingWith(debugFolder, "CertDLL");
  // Deleting through the base type checks that the derived release still runs, which is what
  // writes the log line sought below.
  delete static_cast<Operation*>(csp);
  auto after = deridodazuv_test::FilesStartingWith(debugFolder, "CertDLL");
  ASSERT_FALSE(after.empty());
  std::string text = deridodazuv_test::ReadText(debugFolder + "/" + after.back());
  // Both names are empty although Initilize was given "name" and "csp": this back-end does not
  // keep them.
  EXPECT_NE(text.find("CSPOperation::Release--------------- Resources is released KeyTypeName=, dllname=\r\n"),
            std::string::npos);
}

TEST(DriverFolder, DirectoryFieldAddsItsFolder) {
  std::u16string plain = DriverFolder("");
  // A directory is added after the plain folder and closed with a backslash, so a file name can
  // follow directly.
  EXPECT_EQ(DriverFolder("Tokens"), plain + u"Tokens\\");
}

// The size must be greater than the text with its terminator, not equal to it. Ten units need 11 *
// 2 = 22 bytes: 22 is refused and 23 is accepted. An empty text is refused even with 100 bytes.
TEST(OutputBuffer, TheStrictRule) {
  const std::u16string ten = u"1||3||5||7";  // 10 units: 22 bytes with the terminator
  struct Case {
    std::u16string text;
    unsigned int bytes;
    bool nullBuffer;
    bool copied;
  } cases[] = {
      {ten, 22, false, false}, {ten, 23, false, true}, {ten, 100, true, false}, {u"", 100, false, false},
      {ten, 0, false, false},
  };
  for (const Case& c : cases) {
    char16_t buffer[50];
    // The "#" filling makes each write visible: a refused call must leave the first unit as it
    // was.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    bool copied = CopyTextOut(c.text, c.nullBuffer ? nullptr : buffer, c.bytes);
    EXPECT_EQ(copied, c.copied) << c.bytes;
    if (copied) {
      EXPECT_EQ(std::u16string(buffer), c.text);
      // For the ten-unit text the terminator is at index 10, so index 11 must still hold "#".
      EXPECT_EQ(buffer[c.text.size() + 1], u'#');
    } else {
      EXPECT_EQ(buffer[0], u'#');
    }
  }
}

}  // namespace
