// The token managers against the fake SKF library: CA support, serial numbers, bounded walks, failing
// calls and libraries that lack entry points.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "TokenFolder.h"
#include "signcom/token/KeyManager.h"

namespace token_test {
namespace {

using skffake::Certs;
using skffake::Container;
using skffake::Count;
using skffake::Devices;
using signcom::KeyManager;

// Links the fake under both library names into one folder. A linked fake shares its state with the
// test, so devices and failures set here reach the manager's own calls, and SetUp must reset that
// state because it outlives each test.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    skffake::Reset();
    folder_.LinkFake(kOxbryDll);
    folder_.LinkFake(kBrioDll);
  }
  // Only a watcher-less manager, so the test thread alone calls the library.
  KeyManager Oxbry() { return KeyManager("TarnOxbry", kOxbryDll, folder_.Dir()); }

  // A member, so it outlives the managers that test bodies create as locals, and their library
  // stays in place until they are gone.
  TokenFolder folder_;
};

TEST_F(ManagerTest, CaSupportNeedsACertificateOfTheAuthorityOnAPresentToken) {
  const auto& c = Certs();
  struct Case {
    const char* what;
    std::vector<Container> containers;
    bool present;
    const char* answer;
  };
  // The third row leaves the signature certificate empty, so its yes proves that the encryption
  // certificate is examined as well. The fourth row holds the authority's own certificate and
  // still expects no: a hit is a certificate issued by the authority.
  const Case cases[] = {
      {"other authority only", {Container{"a", c.signSm2, c.encSm2}, Container{"b", c.signRsa}}, true, "no"},
      {"signature certificate", {Container{"a", c.signSm2}, Container{"t", c.signTarn}}, true, "yes"},
      {"encryption certificate only", {Container{"a", c.signRsa}, Container{"t", {}, c.encTarn}}, true, "yes"},
      {"the authority itself is no hit", {Container{"ca", c.ca, c.signSm2}}, true, "no"},
      {"token not present", {Container{"t", c.signTarn}}, false, "no"},
      {"not a certificate", {Container{"x", {0x30, 0x03, 0x02, 0x01, 0x01}}}, true, "no"},
  };
  for (const Case& k : cases) {
    // Without this reset the device of an earlier row would stay plugged in, and its tarn
    // certificate would turn the following no rows into yes.
    skffake::Reset();
    Devices().push_back(MakeDevice("Dev1", "SN1", k.containers));
    Devices().back().present = k.present;
    KeyManager manager = Oxbry();
    EXPECT_EQ(k.answer, manager.GetCASupport()) << k.what;
  }
}

TEST_F(ManagerTest, CaSupportLooksAtEveryToken) {
  // The match sits on the first device and the second has none, so a later token without a hit
  // must not overwrite an earlier yes.
  Devices().push_back(MakeDevice("Dev1", "SN1", {Container{"t", Certs().signTarn}}));
  Devices().push_back(MakeDevice("Dev2", "SN2", {Container{"a", Certs().signSm2}}));
  KeyManager manager = Oxbry();
  EXPECT_EQ("yes", manager.GetCASupport());
  // Every opened handle is closed again.
  EXPECT_EQ(Count("SKF_ConnectDev"), Count("SKF_DisConnectDev"));
  // The yes above required an opened application and container, so these equalities cannot hold
  // merely because both counts are zero.
  EXPECT_EQ(Count("SKF_OpenApplication"), Count("SKF_CloseApplication"));
  EXPECT_EQ(Count("SKF_OpenContainer"), Count("SKF_CloseContainer"));
}

TEST_F(ManagerTest, SerialNumberOfTheLastDeviceThatAnswers) {
  Devices().push_back(MakeDevice("Dev1", "SN-FIRST", {}));
  Devices().push_back(MakeDevice("Dev2", "SN-SECOND", {}));
  {
    KeyManager manager = Oxbry();
    EXPECT_EQ("SN-SECOND", manager.GetKeySerialNumber());
    // Calls are counted from the reset. The first walk used GetDevInfo calls 1 and 2, this one
    // makes 3 and 4, so the fourth is Dev2 and the answer falls back to Dev1's serial.
    skffake::FailCall("SKF_GetDevInfo", skffake::kSarFail, 4);
    EXPECT_EQ("SN-FIRST", manager.GetKeySerialNumber());
  }
  // A serial filling all 32 bytes has no zero: it is read to the field's end.
  skffake::Reset();
  std::string full(32, 'S');
  // The serial given is 36 characters long, but the expected answer ends after 32, so nothing past
  // the field may be read.
  Devices().push_back(MakeDevice("Dev1", full + "TAIL", {}));
  KeyManager manager = Oxbry();
  EXPECT_EQ(full, manager.GetKeySerialNumber());
  EXPECT_EQ(Count("SKF_ConnectDev"), Count("SKF_DisConnectDev"));
}

TEST_F(ManagerTest, NameListsAreReadWithinTheirReportedSize) {
  Devices().push_back(MakeDevice("Dev1", "SN1", {Container{"t", Certs().signTarn}, Container{"u"}}));
  // A list without its final empty name, and one whose last name has no zero inside the size.
  const std::vector<char> unterminated = {'t', 0, 'u', 0};
  const std::vector<char> cut = {'t', 0, 'u'};
  KeyManager manager = Oxbry();
  skffake::SetRawList("SKF_EnumContainer", unterminated, 4);
  EXPECT_EQ("yes", manager.GetCASupport());
  // The match is in t, yet u is opened too: the walk goes on after a hit.
  EXPECT_EQ(2, Count("SKF_OpenContainer"));
  skffake::SetRawList("SKF_EnumContainer", cut, 3);
  EXPECT_EQ("yes", manager.GetCASupport());
  // The count runs on from the first walk: 2 opens there plus 1 here. Only t is opened, because u
  // has no zero within the 3 reported bytes and is dropped.
  EXPECT_EQ(3, Count("SKF_OpenContainer"));
}

TEST_F(ManagerTest, AnyFailingCallSkipsItsItemOnly) {
  struct Case {
    const char* function;
    // Which call since the reset fails, with 0 failing every one. Lists and certificates are
    // fetched in two calls, a size query and a read, so EnumContainer 2 is the read for Dev1 and
    // loses the match, while 3 already belongs to Dev2 and leaves the yes intact.
    int nth;
    const char* ca;
    const char* serial;
  };
  // Dev1 holds the authority's certificate, Dev2 another one.
  const Case cases[] = {
      {"SKF_EnumDev", 0, "no", ""},
      {"SKF_EnumDev", 2, "no", ""},
      {"SKF_ConnectDev", 1, "no", "SN2"},
      {"SKF_ConnectDev", 2, "yes", "SN1"},
      {"SKF_GetDevInfo", 0, "yes", ""},
      {"SKF_EnumApplication", 1, "no", "SN2"},
      {"SKF_OpenApplication", 0, "no", "SN2"},
      {"SKF_EnumContainer", 2, "no", "SN2"},
      {"SKF_EnumContainer", 3, "yes", "SN2"},
      {"SKF_OpenContainer", 1, "no", "SN2"},
      {"SKF_ExportCertificate", 1, "no", "SN2"},
      {"SKF_ExportCertificate", 2, "no", "SN2"},
      {"SKF_ExportCertificate", 3, "yes", "SN2"},
      {"SKF_DisConnectDev", 0, "yes", "SN2"},
      {"SKF_CloseApplication", 0, "yes", "SN2"},
      {"SKF_CloseContainer", 0, "yes", "SN2"},
  };
  for (const Case& k : cases) {
    skffake::Reset();
    Devices().push_back(MakeDevice("Dev1", "SN1", {Container{"t", Certs().signTarn}}));
    Devices().push_back(MakeDevice("Dev2", "SN2", {Container{"a", Certs().signSm2}}));
    KeyManager manager = Oxbry();
    // Armed after the manager is built, so the failure hits the walk and not the loading of the
    // library.
    skffake::FailCall(k.function, skffake::kSarFail, k.nth);
    EXPECT_EQ(k.ca, manager.GetCASupport()) << k.function << " " << k.nth;
    // The first query has already used up calls. A fresh reset, the same devices and a newly armed
    // failure let nth count from the start of the serial walk.
    skffake::Reset();
    Devices().push_back(MakeDevice("Dev1", "SN1", {Container{"t", Certs().signTarn}}));
    Devices().push_back(MakeDevice("Dev2", "SN2", {Container{"a", Certs().signSm2}}));
    skffake::FailCall(k.function, skffake::kSarFail, k.nth);
    EXPECT_EQ(k.serial, manager.GetKeySerialNumber()) << k.function << " " << k.nth;
  }
}

TEST_F(ManagerTest, CertificateEnumerationCountsWhatItRead) {
  Devices().push_back(MakeDevice("Dev1", "SN1", {Container{"a", Certs().signSm2, Certs().encSm2},
                                                 Container{"t", {}, Certs().encTarn}, Container{"e"}}));
  KeyManager manager = Oxbry();
  // Container a gives two certificates, t one and e none, so 2 + 1 + 0 = 3.
  EXPECT_EQ(3, manager.Skf()->EnumCertificates());
  // The export of the first certificate fails after its size query.
  skffake::FailCall("SKF_ExportCertificate", skffake::kSarFail, Count("SKF_ExportCertificate") + 2);
  // The failure was armed at the current count plus 2: plus 1 is the size query of the first
  // certificate, plus 2 its read. That one drops out and the other two still count.
  EXPECT_EQ(2, manager.Skf()->EnumCertificates());
}

TEST_F(ManagerTest, AMissingLibraryAnswersNotLoaded) {
  // The fixture's folder has this library linked, so a second folder with nothing in it is needed.
  TokenFolder empty;
  KeyManager manager("RUNMOOR", kBrioDll, empty.Dir());
  // The SKF object exists even when its library cannot be loaded, so callers may ask it for its
  // state.
  ASSERT_NE(nullptr, manager.Skf());
  EXPECT_FALSE(manager.Skf()->IsLoaded());
  EXPECT_FALSE(manager.Skf()->IsListening());
  EXPECT_EQ("no", manager.GetCASupport());
  EXPECT_EQ("", manager.GetKeySerialNumber());
  EXPECT_EQ(0, manager.GetKeyListen());
  EXPECT_EQ(0, manager.Skf()->EnumCertificates());
}

TEST_F(ManagerTest, AMissingWalkEntryGivesTheNotLoadedAnswers) {
  struct Case {
    const char* hidden;
    const char* ca;
    const char* serial;
  };
  // Hiding GetDevInfo costs only the serial, and hiding an entry of the container walk costs only
  // the CA answer. The last row hides all three closing calls at once and loses neither.
  const Case cases[] = {
      {"SKF_EnumDev", "no", ""},
      {"SKF_GetDevInfo", "yes", ""},
      {"SKF_EnumApplication", "no", "SN1"},
      {"SKF_OpenApplication", "no", "SN1"},
      {"SKF_EnumContainer", "no", "SN1"},
      {"SKF_OpenContainer", "no", "SN1"},
      {"SKF_ExportCertificate", "no", "SN1"},
      {"SKF_DisConnectDev,SKF_CloseApplication,SKF_CloseContainer", "yes", "SN1"},
  };
  for (const Case& k : cases) {
    skffake::Reset();
    Devices().push_back(MakeDevice("Dev1", "SN1", {Container{"t", Certs().signTarn}}));
    // The variable is set only around construction. The hidden names still shape the later
    // answers, so entry points are looked up when the manager is built, and no later load sees the
    // setting.
    setenv("TOKENSUITE_HIDDEN_EXPORTS", k.hidden, 1);
    KeyManager manager = Oxbry();
    unsetenv("TOKENSUITE_HIDDEN_EXPORTS");
    EXPECT_TRUE(manager.Skf()->IsLoaded()) << k.hidden;
    EXPECT_EQ(k.ca, manager.GetCASupport()) << k.hidden;
    EXPECT_EQ(k.serial, manager.GetKeySerialNumber()) << k.hidden;
  }
}

TEST_F(ManagerTest, LibrariesLackingEntryPointsNeverCrash) {
  struct Case {
    const char* library;
    bool loaded;
    bool watcher;
  };
  // The connect entry is required for loading. Lacking the wait or event entries only prevents the
  // watcher, while lacking cancel still lets it run.
  const Case cases[] = {
      {SKF_FAKE_NOCONNECT_PATH, false, false},
      {SKF_FAKE_NOWAIT_PATH, true, false},
      {SKF_FAKE_NOEVENTS_PATH, true, false},
      {SKF_FAKE_NOCANCEL_PATH, true, true},
  };
  for (const Case& k : cases) {
    TokenFolder copy;
    copy.CopyLibrary(k.library, kBrioDll);
    // The key name matters: a manager named TarnOxbry has no watcher, so it would report not
    // listening in every row. The copy starts without devices, hence the same empty answers below
    // whether or not it loaded.
    KeyManager manager("RUNMOOR", kBrioDll, copy.Dir());
    EXPECT_EQ(k.loaded, manager.Skf()->IsLoaded()) << k.library;
    EXPECT_EQ(k.watcher, manager.Skf()->IsListening()) << k.library;
    EXPECT_EQ("no", manager.GetCASupport()) << k.library;
    EXPECT_EQ("", manager.GetKeySerialNumber()) << k.library;
    EXPECT_EQ(0, manager.GetKeyListen()) << k.library;
  }
}

}  // namespace
}  // namespace token_test
