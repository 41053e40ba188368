// The enrolment bring-up against the fake component of testing/enroll, registered in a private
// configuration root.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "deridodazuv/enroll/IEnrollControl.h"
#include "deridodazuv/keymanager/UsbKeyMgr.h"
#include "deridodazuv/tests/helpers/DbFixture.h"
#include "platform/com_error.h"
#include "platform/registry.h"

namespace {

// The in-process server entry of the component's class. Register writes the fake's path as its
// default value, which is where a COM lookup finds the library to load.
const char16_t kServerKey[] = u"Software\\Classes\\CLSID\\{F13A57C8-2634-45A8-B416-3CDE962520D4}\\InprocServer32";
// Escapes keep the provider name independent of the encoding of the source; it is compared with
// the text recorded by the fake.
const std::string kProvider = "\u5854\u6069CA\u98DE\u5929SM2\u5B9A\u5236";

// Creates the key if it is absent; a null name sets its default value. A failed ASSERT in here
// ends only this helper, not the test that called it.
void SetString(HKEY root, const char16_t* path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  // The size is in bytes and includes the terminating null: "MIIchain1" has 9 units, so (9 + 1) *
  // 2 = 20.
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class EnrollTest : public ::testing::Test {
 protected:
  // One configuration root serves the whole suite, so an entry written by Register outlasts its
  // test. The test that needs the component to be absent has to run before it.
  static void SetUpTestSuite() { setenv("TOKENSUITE_ROOT", deridodazuv_test::TempFolder().c_str(), 1); }
  void Register() {
    std::string path = FAKE_ENROLL_PATH;
    SetString(HKEY_CURRENT_USER, kServerKey, nullptr, std::u16string(path.begin(), path.end()));
    // Loading a path already loaded yields the same library, so the two hooks act on the very
    // state that the component created by UsbKeyMgr uses.
    fake_ = dlopen(FAKE_ENROLL_PATH, RTLD_NOW);
    ASSERT_NE(fake_, nullptr);
    take_ = reinterpret_cast<const char* (*)()>(dlsym(fake_, "FakeEnrollTakeCalls"));
    set_ = reinterpret_cast<void (*)(const char*, long)>(dlsym(fake_, "FakeEnrollSet"));
    ASSERT_TRUE(take_ && set_);
  }
  // Returns the calls recorded since the last time and empties the record, so each expectation
  // below covers one step only.
  std::string Calls() { return take_(); }
  void* fake_ = nullptr;
  const char* (*take_)() = nullptr;
  void (*set_)(const char*, long) = nullptr;
};

TEST_F(EnrollTest, WithoutTheComponentNothingIsCreated) {
  UsbKeyMgr manager;
  EXPECT_FALSE(manager.CreateRequest());
  EXPECT_FALSE(manager.InstallCert());
  EXPECT_FALSE(manager.InitEnroll());
}

TEST_F(EnrollTest, DrivesTheComponentInOrderWithTheFixedData) {
  Register();
  // This value comes back as the first argument of SetInstallType in the InstallCert sequence.
  SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tarn\\DeriDodazuv\\Enroll", u"RequestChain", u"MIIchain1");
  UsbKeyMgr manager;
  ASSERT_TRUE(manager.InitEnroll());
  EXPECT_EQ(Calls(), "Setup(SM2," + kProvider +
                         ",SKF_Handler.dll,TarnCsp11_Oxbry.dll,Rm9ydGVxdWlsbHBhbmRhWQ)\nGetErrorCode()\nGetObject()\n");

  EXPECT_TRUE(manager.CreateRequest());
  EXPECT_EQ(Calls(), "SetContainer()\nSetApplication(QivoAPPLICATION_SM2,SM2," + kProvider +
                         ")\nGetHelper()\nCreateRequest(CN=test,C=CN,1,256,2)\nGetRequestText()\n");

  // From here the fake answers with set values, which stay until set again. SetInstallType returns
  // 5, yet the printed code is 7: the message takes its number from GetErrorCode. The failure is
  // only reported, since InstallCert is still called and the result is true.
  set_("SetInstallType", 5);
  set_("GetErrorCode", 7);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(manager.InstallCert());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "InstallCert error! err : 7 msg : fake failure\n");
  EXPECT_EQ(Calls(), "Reset()\nSetContainer(F18D6C81-627E-1998-A925-6F8A67DE8B9F)\nSetApplication(QivoAPPLICATION_SM2,SM2," +
                         kProvider + ")\nSetInstallType(MIIchain1,2)\nGetErrorCode()\nGetErrorMessage()\nInstallCert(,,1)\nGetHelper()\n");

  // A result of 0 from CreateRequest means failure, and the 7 set above is still what GetErrorCode
  // gives.
  set_("CreateRequest", 0);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(manager.CreateRequest());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "create request error! err : 7 msg : fake failure\n");
  // Drops the calls of the failed request, so that the next comparison starts from an empty
  // record.
  Calls();

  // Unlike a failing SetInstallType, a nonzero result here ends the installation: no call follows
  // SetApplication.
  set_("SetApplication", 3);
  EXPECT_FALSE(manager.InstallCert());
  EXPECT_EQ(Calls(), "Reset()\nSetContainer(F18D6C81-627E-1998-A925-6F8A67DE8B9F)\nSetApplication(QivoAPPLICATION_SM2,SM2," +
                         kProvider + ")\n");
  // Needed for the next case to get as far as InstallCert.
  set_("SetApplication", 0);

  // A failed HRESULT takes another way out than a failed return value: it is thrown as _com_error
  // and carries the interface's IID. ADD_FAILURE catches the case where nothing is thrown.
  set_("InstallCert.hr", static_cast<long>(E_FAIL));
  try {
    manager.InstallCert();
    ADD_FAILURE() << "no COM error";
  } catch (const _com_error& error) {
    EXPECT_EQ(error.Error(), E_FAIL);
    EXPECT_TRUE(IsEqualIID(error.GUID(), IID_IEnrollControl));
  }
  EXPECT_FALSE(manager.InitEnroll());  // the component reports error 7 after set-up
}

}  // namespace
