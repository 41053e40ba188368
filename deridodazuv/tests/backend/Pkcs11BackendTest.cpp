// The library's PKCS#11 back-end against the fake module: PIN change by serial, fixed answers,
// slot events, failing and shared initialisation.
#include <dlfcn.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "FakePkcs11Control.h"
#include "deridodazuv/backend/PKCSOperation.h"
#include "deridodazuv/debuglog/DebugLog.h"

namespace deridodazuv {
namespace {

// Runs the PKCS#11 back-end against a fake token module whose state the tests set through
// functions the module exports. The fixture loads the module, resets it and makes a fresh
// certificate; a test adds tokens, opens a PKCSOperation on the same module path and checks its
// numeric answers. Both sides have to reach the same loaded module, or tokens, queued events and
// call counts set here would not show in the back-end. Tokens are added before the calls that look
// for them.
template <typename Fn>
Fn Knob(void* module, const char* name) {
  // The exported name must match exactly: the result is called without a null test, and the cast
  // takes the caller's word for the signature.
  return reinterpret_cast<Fn>(dlsym(module, name));
}

// Joins the text of the matching logs into one string, which is empty when nothing matches.
std::string DebugFiles() {
  glob_t found{};
  std::string text;
  if (glob((ModuleDirectory() + "/CertDLL*.log").c_str(), 0, nullptr, &found) == 0)
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      struct stat st {};
      if (lstat(found.gl_pathv[i], &st) != 0 || !S_ISREG(st.st_mode)) continue;  // log files only
      std::ifstream in(found.gl_pathv[i], std::ios::binary);
      text.append(std::istreambuf_iterator<char>(in), {});
    }
  // Also reached when glob fails, which is why found starts zeroed.
  globfree(&found);
  return text;
}

class Pkcs11BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = dlopen(FAKE_PKCS11_PATH, RTLD_NOW);
    ASSERT_NE(module_, nullptr);
    // The module's state can outlive a test if something else keeps it loaded, so each test starts
    // with a reset.
    Knob<FakeP11_ResetFn>(module_, "FakeP11_Reset")();
    addToken_ = Knob<FakeP11_AddTokenFn>(module_, "FakeP11_AddToken");
    calls_ = Knob<FakeP11_CallsFn>(module_, "FakeP11_Calls");
    char folder[] = "/tmp/certp11-lib-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string der = std::string(folder) + "/leaf.der";
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + std::string(folder) +
                           "/k.pem -subj /CN=leaf -days 9 -outform DER -out " + der + " 2>/dev/null")
                              .c_str()),
              0);
    // The bytes are read into memory before the folder is removed, so nothing later depends on the
    // file.
    std::ifstream in(der, std::ios::binary);
    der_.assign(std::istreambuf_iterator<char>(in), {});
    std::system(("rm -rf " + std::string(folder)).c_str());
  }
  // Runs after the test body, whose local operations are gone by then.
  void TearDown() override { dlclose(module_); }
  // A mismatch is recorded without stopping the test, and the operation is returned even when
  // initialisation was meant to fail.
  std::unique_ptr<PKCSOperation> Open(const std::string& keyType = "fake key", int expected = 0) {
    auto operation = std::make_unique<PKCSOperation>();
    EXPECT_EQ(operation->Initilize(keyType, FAKE_PKCS11_PATH, ""), expected);
    return operation;
  }
  void AddCert(unsigned long slot) {
    Knob<FakeP11_AddCertFn>(module_, "FakeP11_AddCert")(slot, der_.data(), der_.size(), nullptr, 0);
  }

  void* module_ = nullptr;
  FakeP11_AddTokenFn addToken_ = nullptr;
  FakeP11_CallsFn calls_ = nullptr;
  std::vector<unsigned char> der_;
};

TEST_F(Pkcs11BackendTest, ChangesThePinOnTheTokensHoldingTheSerial) {
  addToken_(1, "one", "1", "\xC3\xDC\xC2\xEB", "9");  // two double-byte characters
  addToken_(2, "two", "2", "2222", "9");
  AddCert(1);
  auto operation = Open();
  std::vector<CCertificate> certs = operation->ListTokenCerts();
  ASSERT_EQ(certs.size(), 1u);
  // openssl picks a new serial on each run, so the test takes it from the listing.
  std::u16string serial = certs[0].GetSerialNumberHex(0);
  EXPECT_TRUE(operation->ExistCertSerialNumber(serial));
  int retries = -1;
  EXPECT_EQ(operation->ChangeUsePinByCertSerialNum(serial, u"bad", u"x", &retries), 2020);
  // Both failures answer 2020, and retries tells them apart: a wrong PIN stores 999, an unknown
  // serial leaves -1 untouched.
  EXPECT_EQ(retries, 999);
  retries = -1;
  EXPECT_EQ(operation->ChangeUsePinByCertSerialNum(u"00", u"x", u"y", &retries), 2020);
  EXPECT_EQ(retries, -1);
  // Succeeds only if the UTF-16 PIN is converted to the double-byte form the token was given.
  EXPECT_EQ(operation->ChangeUsePinByCertSerialNum(serial, u"\u5BC6\u7801", u"4321", &retries), 0);
  // The old PIN here is the one just set, which proves that the first change took effect.
  EXPECT_EQ(operation->ChangeUsePinByCertSerialNum(serial, u"4321", u"5678", &retries), 0);
  EXPECT_EQ(operation->GetEmptyContainer(), 0);
  EXPECT_EQ(operation->DelEmptyContainer(u"1", nullptr, nullptr), 2007);
  EXPECT_EQ(operation->VerifyRootCert(serial), 2026);
  EXPECT_EQ(operation->GetDevCount(), 2);
}

TEST_F(Pkcs11BackendTest, NoTokenGivesTheFixedCodes) {
  auto operation = Open();
  int retries = -1;
  // With no token at all the code is 2018, not the 2020 of an unmatched serial.
  EXPECT_EQ(operation->ChangeUsePinByCertSerialNum(u"01", u"1", u"2", &retries), 2018);
  EXPECT_EQ(operation->GetDevCount(), 0);
  EXPECT_EQ(operation->GetAllCertBase64("|"), "");
  EXPECT_EQ(operation->StopListenKey(), 2005);
}

TEST_F(Pkcs11BackendTest, AnEventIsSeenOnce) {
  addToken_(1, "one", "1", "1", "9");
  auto operation = Open();
  ASSERT_EQ(operation->StartListenKey(), 0);
  EXPECT_EQ(operation->StartListenKey(), 2005);
  Knob<FakeP11_QueueEventFn>(module_, "FakeP11_QueueEvent")(1);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int seen = 0;
  // The event arrives asynchronously, so the loop polls for up to ten seconds and stops at the
  // first nonzero answer, even a wrong one.
  while (seen == 0 && std::chrono::steady_clock::now() < until) {
    seen = operation->ListenKeyDevEventChange();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(seen, 2015);
  // Reading the change consumed it.
  EXPECT_EQ(operation->ListenKeyDevEventChange(), 0);
  EXPECT_EQ(operation->StopListenKey(), 0);
  EXPECT_EQ(calls_("overlap"), 0);
}

TEST_F(Pkcs11BackendTest, FailedInitialisationAndTwoKeyTypesOnOneModule) {
  Knob<FakeP11_FailFn>(module_, "FakeP11_Fail")("C_Initialize", CKR_DEVICE_ERROR);
  Open("fake key", 2005);
  // CKR_DEVICE_ERROR is 0x30, logged in decimal as 48.
  EXPECT_NE(DebugFiles().find("C_Initialize err -------------------48"), std::string::npos);
  // Code 0 lifts the failure, so the next two operations can initialise.
  Knob<FakeP11_FailFn>(module_, "FakeP11_Fail")("C_Initialize", 0);
  addToken_(1, "one", "1", "1", "9");
  auto first = Open("first key");
  auto second = Open("second key");
  EXPECT_EQ(first->GetDevCount(), 1);
  EXPECT_EQ(second->GetDevCount(), 1);
  first.reset();
  // C_Finalize ends the module for the whole process, so it has to wait until the last operation
  // sharing it is gone.
  EXPECT_EQ(calls_("C_Finalize"), 0);
  EXPECT_EQ(second->GetDevCount(), 1);
  second.reset();
  EXPECT_EQ(calls_("C_Finalize"), 1);
  // A library that cannot be loaded by either attempt.
  auto missing = std::make_unique<PKCSOperation>();
  EXPECT_EQ(missing->Initilize("fake key", "no-such-pkcs11-module.so", ""), 2012);
}

}  // namespace
}  // namespace deridodazuv
