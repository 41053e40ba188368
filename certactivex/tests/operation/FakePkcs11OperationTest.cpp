// The control's PKCS#11 back-end against the fake module: container attribute, token texts, bad
// lengths, slot events, a listener given up on inside the module, failing and shared initialisation,
// and one thread inside the module at a time.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "FakePkcs11Control.h"
#include "certactivex/operation/PKCSOperation.h"
#include "platform/clock.h"
#include "testing/wait/WaitUntil.h"

namespace certactivex {
namespace {

// Looks up one of the fake's control functions by name. dlsym cannot check the type, so Fn has to
// match the declaration in FakePkcs11Control.h, and a misspelt name gives a null pointer that
// crashes when called.
template <typename Fn>
Fn Knob(void* module, const char* name) {
  return reinterpret_cast<Fn>(dlsym(module, name));
}

// Loads the fake module next to the operation under test. Opening the same library path twice in
// one process yields the same instance, so tokens, failures and call counts set through these
// pointers are the ones PKCSOperation meets.
class FakePkcs11OperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = dlopen(FAKE_PKCS11_PATH, RTLD_NOW);
    ASSERT_NE(module_, nullptr);
    // The module can stay loaded from one test to the next, so its tokens, failures and counters
    // are cleared before use.
    Knob<FakeP11_ResetFn>(module_, "FakeP11_Reset")();
    addToken_ = Knob<FakeP11_AddTokenFn>(module_, "FakeP11_AddToken");
    addCert_ = Knob<FakeP11_AddCertFn>(module_, "FakeP11_AddCert");
    fail_ = Knob<FakeP11_FailFn>(module_, "FakeP11_Fail");
    calls_ = Knob<FakeP11_CallsFn>(module_, "FakeP11_Calls");
    char folder[] = "/tmp/certp11-fake-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string der = std::string(folder) + "/leaf.der";
    // A real certificate is needed because the operation parses it. It is read into der_ at once,
    // which allows the folder to be deleted before the test body runs.
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + std::string(folder) +
                           "/k.pem -subj /CN=leaf -days 9 -outform DER -out " + der + " 2>/dev/null")
                              .c_str()),
              0);
    std::ifstream in(der, std::ios::binary);
    der_.assign(std::istreambuf_iterator<char>(in), {});
    std::system(("rm -rf " + std::string(folder)).c_str());
  }
  // Drops only the fixture's own reference; the library stays mapped while an operation still
  // holds it.
  void TearDown() override { dlclose(module_); }
  // Returns the operation even when initialisation is expected to fail, so a caller passing a
  // non-zero code gets an object that is not ready for use.
  std::unique_ptr<PKCSOperation> Open(int expected = 0) {
    auto operation = std::make_unique<PKCSOperation>(3);
    EXPECT_EQ(operation->Initilize("fake key", FAKE_PKCS11_PATH, ""), expected);
    return operation;
  }
  // A non-zero claim makes the module report that length for the container attribute, which lets a
  // test announce a size the data does not have.
  void AddCert(unsigned long slot, const char* container, unsigned long claim = 0) {
    addCert_(slot, der_.data(), der_.size(), container, claim);
  }

  void* module_ = nullptr;
  FakeP11_AddTokenFn addToken_ = nullptr;
  FakeP11_AddCertFn addCert_ = nullptr;
  FakeP11_FailFn fail_ = nullptr;
  FakeP11_CallsFn calls_ = nullptr;
  std::vector<unsigned char> der_;
};

TEST_F(FakePkcs11OperationTest, EntriesCarryTheContainerAttributeAndTokenTexts) {
  addToken_(3, "ab#cd", "SN-1", "1111", "9999");
  addToken_(5, "plain label", "SN.2", "2222", "9999");
  AddCert(3, "box-one");
  AddCert(3, "box-two");
  AddCert(5, "box-three");
  AddCert(5, "too long", static_cast<unsigned long>(-1));  // CK_UNAVAILABLE_INFORMATION
  AddCert(5, "lying", 1 << 30);                              // more than any room
  auto operation = Open();
  KeyCertList entries;
  // Five certificates were added, but the two with unusable attribute lengths are skipped without
  // failing the whole listing.
  ASSERT_EQ(operation->GetAllCert(&entries), 3);
  const char* expected[][3] = {{"SN-1", "ab", "box-one"}, {"SN-1", "ab", "box-two"}, {"SN.2", "plain label", "box-three"}};
  for (size_t i = 0; i < 3; ++i) {
    // PKCS#11 token serial numbers are fixed 16-byte fields padded with blanks, and the padding is
    // kept: "SN-1" is followed by twelve blanks.
    EXPECT_EQ(entries[i]->device.serialNumber, std::string(expected[i][0]) + std::string(16 - std::strlen(expected[i][0]), ' '));
    EXPECT_EQ(entries[i]->device.label.substr(0, std::strlen(expected[i][1])), expected[i][1]);
    EXPECT_EQ(entries[i]->device.containerName, expected[i][2]);
    EXPECT_TRUE(entries[i]->HasCertificate());
  }
  // A label is cut at '#', so "ab#cd" becomes exactly "ab". Without that sign the whole
  // blank-padded field of 32 bytes is returned, as the next check shows.
  EXPECT_EQ(entries[0]->device.label, "ab");
  EXPECT_EQ(entries[2]->device.label.size(), 32u);
  EXPECT_EQ(operation->GetAllCertCount(), 3);
}

TEST_F(FakePkcs11OperationTest, InitKeyUserPinFindsTheTokenBySerial) {
  addToken_(1, "one", "1", "1111", "9999");
  addToken_(2, "two", "2", "2222", "9999");
  auto operation = Open();
  // The serial has to be given in its padded 16-character form, the same one the listing returns.
  EXPECT_EQ(operation->InitKeyUserPin("2               ", "9999", "4444", nullptr), 0);
  EXPECT_EQ(operation->VerifyUserPin("1111", nullptr), 0);  // the first token is untouched
  // An unknown serial gives 2008 and no other token is used in its place; a wrong security officer
  // PIN on a known token gives 2028.
  EXPECT_EQ(operation->InitKeyUserPin("7               ", "9999", "4444", nullptr), 2008);
  EXPECT_EQ(operation->InitKeyUserPin("1               ", "0000", "4444", nullptr), 2028);
}

TEST_F(FakePkcs11OperationTest, ChangesAPinWithDoubleByteCharactersByItsByteLength) {
  addToken_(1, "one", "1", "\xC3\xDC\xC2\xEB", "9999");  // two characters in the ANSI code page
  AddCert(1, "box");
  auto operation = Open();
  std::vector<CCertificate> certs;
  KeyCertList entries;
  operation->GetAllCert(&entries);
  ASSERT_EQ(entries.size(), 1u);
  std::u16string serial = entries[0]->certificate->GetSerialNumberHex(0);
  int retries = -1;
  // The old PIN is two UTF-16 characters but four ANSI bytes, and the new one three characters but
  // five bytes. Passing the character count as the length would cut the PIN short and the login
  // would fail.
  EXPECT_EQ(operation->ChangeUsePinByCertSerialNum(serial, u"\u5BC6\u7801", u"\u5BC6\u7801\u0031", &retries), 0);
  EXPECT_EQ(retries, 999);
  // The literal is split because a hex escape takes in every hex digit that follows; written
  // together, the 1 would become part of the last escape.
  EXPECT_EQ(operation->VerifyUserPin("\xC3\xDC\xC2\xEB" "1", nullptr), 0);
  retries = -1;
  // When no certificate has the serial, the call ends before any PIN is tried and leaves retries
  // as it was.
  EXPECT_EQ(operation->ChangeUsePinByCertSerialNum(u"00", u"x", u"y", &retries), 2021);
  EXPECT_EQ(retries, -1);
}

TEST_F(FakePkcs11OperationTest, EventsGivePlugCodesAndOneChange) {
  addToken_(4, "one", "1", "1111", "9999");
  auto operation = Open();
  ASSERT_EQ(operation->StartListenKey(), 0);
  Knob<FakeP11_QueueEventFn>(module_, "FakeP11_QueueEvent")(4);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Asking for the change also clears it, so the loop must stop on the first 2015. If the deadline
  // passes, the loop ends quietly and the plug-state check below fails instead.
  while (operation->ListenKeyDevEventChange() != 2015 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Slot 4 holds a token, so its event gives plug code 1; the second read finds the code already
  // cleared.
  EXPECT_EQ(operation->GetPlugState(), 1);
  EXPECT_EQ(operation->GetPlugState(), 0);
  EXPECT_EQ(operation->ListenKeyDevEventChange(), 0);
  Knob<FakeP11_QueueEventFn>(module_, "FakeP11_QueueEvent")(77);  // a slot it cannot describe
  until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (operation->ListenKeyDevEventChange() != 2015 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(operation->GetPlugState(), 2);
  // Queries beside the polling thread never meet it inside the module.
  for (int i = 0; i < 20; ++i) operation->GetDevCount();
  EXPECT_EQ(operation->StopListenKey(), 0);
  // The fake counts calls that enter while another thread is inside, so zero shows that the
  // listener and the twenty queries were kept apart.
  EXPECT_EQ(calls_("overlap"), 0);
}

TEST_F(FakePkcs11OperationTest, AHandlerHeldInTheModuleOutlivesItsOperation) {
  addToken_(4, "one", "1", "1111", "9999");
  auto stallInfo = Knob<FakeP11_StallSlotInfoFn>(module_, "FakeP11_StallSlotInfo");
  auto operation = Open();
  ASSERT_EQ(operation->StartListenKey(), 0);
  // Holds the listener thread inside the module while it looks up the slot of the event. The stall
  // has to be set before the event is queued, or the thread could pass through first.
  stallInfo(1);
  Knob<FakeP11_QueueEventFn>(module_, "FakeP11_QueueEvent")(4);
  // Without this wait the stop could come before the thread is stuck and end normally with 0
  // instead of 2013.
  EXPECT_TRUE(testwait::WaitUntil([&] { return calls_("stalled") == 1; }));
  {
    // Limited to the stop alone, so that the later WaitUntil runs on real time again.
    platform::ScopedVirtualClock clock;  // the stop's 10 s pass at once
    EXPECT_EQ(operation->StopListenKey(), 2013);
  }
  // Finalising here would pull the module from under a thread still running in it, so destroying
  // the operation must leave that step to the thread.
  operation.reset();
  EXPECT_EQ(calls_("C_Finalize"), 0);  // the thread still uses the module
  // The handler's plug code goes where the thread can reach it; the thread's end finalises the module.
  stallInfo(0);
  EXPECT_TRUE(testwait::WaitUntil([&] { return calls_("C_Finalize") == 1; }));
}

TEST_F(FakePkcs11OperationTest, FailingOrSharedInitialisation) {
  addToken_(1, "one", "1", "1111", "9999");
  // A failed C_Initialize is reported as 2005. The failure is lifted again below, since it would
  // otherwise hit the following Open() calls too.
  fail_("C_Initialize", CKR_DEVICE_ERROR);
  Open(2005);
  fail_("C_Initialize", 0);
  {
    auto first = Open();
    {
      auto second = Open();
      EXPECT_EQ(calls_("C_Initialize"), 2);  // the failed one, then one for both
      EXPECT_EQ(second->GetDevCount(), 1);
    }
    // Destroying the second operation must not finalise: C_Finalize ends the module for the whole
    // process and the first operation still needs it. Only the last one to go makes the call.
    EXPECT_EQ(calls_("C_Finalize"), 0);
    EXPECT_EQ(first->VerifyUserPin("1111", nullptr), 0);
  }
  EXPECT_EQ(calls_("C_Finalize"), 1);
  // Initialised by someone else: used, never finalised here.
  Knob<FakeP11_PreInitialiseFn>(module_, "FakeP11_PreInitialise")(1);
  // The temporary operation is destroyed at the end of this statement, so the count checked next
  // already includes its release.
  Open()->GetDevCount();
  EXPECT_EQ(calls_("C_Finalize"), 1);
}

}  // namespace
}  // namespace certactivex
