// The library's HS back-end against the fake HS library: loading, container kinds, the certificate
// list, PIN change, empty containers with their records, root checks, device events, and replies
// that break the buffers' bounds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "certificate/tests/helpers/CertFixtures.h"
#include "deridodazuv/backend/HTOperation.h"
#include "deridodazuv/config/SqliteDbCfg.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/logger/Log.h"
#include "deridodazuv/rootcert/RootCertStore.h"
#include "deridodazuv/tests/helpers/DbFixture.h"
#include "deridodazuv/tests/helpers/OpenedDatabase.h"
#include "testing/hs_fake/HsFake.h"
#include "testing/skf_fake/FakeTokens.h"
#include "testing/wait/WaitUntil.h"

using namespace deridodazuv;
using namespace deridodazuv_test;
using skffake::Certs;

namespace {

// Drives HTOperation against the hsfake library, whose readers, tokens, injected failures and call
// log are shared state that tests set up first and inspect afterwards. The fixture tests begin
// with one standard reader and an initialised back-end; the plain tests reset the fake and build
// their own HTOperation. Readers have to exist before Initilize when a test needs their device
// events, because registration happens there. Results are checked through return codes,
// out-parameters and what the fake was asked to do, while operation records go to the SQLite
// database and are polled from it.
const std::string& Database() { return OpenedDatabase(); }

// Sorted "code|text" operation records of an operation, once count of them are there.
std::vector<std::string> Records(size_t count, const std::string& operation) {
  std::vector<std::string> rows;
  testwait::WaitUntil([&] {
    // Records reach the table through a separate writer, so each poll wakes it before querying
    // again.
    Log::Instance().WakeWriter();
    // The space after the operation name matters: without it the pattern for DelEmptyContainer
    // would also match the records of DelEmptyContainerEx.
    rows = Query(Database(),
                 "SELECT operate_type || '|' || operate_desc FROM t_client_operate_log WHERE operate_desc "
                 "LIKE 'HTOperation::" +
                     operation + " %';");
    return rows.size() >= count;
  });
  // The query has no ORDER BY, so sorting gives callers a fixed order to compare with.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// "R1": a kind-3 container (SM2 signature, then encryption), a kind-1 RSA container and an empty one.
hsfake::Reader& StandardReader() {
  hsfake::Reader reader = hsfake::MakeReader("R1", "HS000001", "Hs One");
  reader.token.containers = {hsfake::MakeContainer("C-sm2", 0x30003, Certs().signSm2, Certs().encSm2),
                             hsfake::MakeContainer("C-rsa", 0x3, Certs().signRsa), hsfake::MakeContainer("C-empty", 0)};
  hsfake::Readers().push_back(reader);
  return hsfake::Readers().back();
}

// The selectors read with a buffer, in call order.
std::vector<std::string> CertReads() {
  std::vector<std::string> reads;
  // The log also holds reads with a null buffer, which only ask for a size. Keeping the ",buffer)"
  // lines leaves the reads that fetch a certificate.
  for (const std::string& line : hsfake::CallLog())
    if (line.rfind("HSReadCert(", 0) == 0 && line.find(",buffer)") != std::string::npos) reads.push_back(line);
  return reads;
}

// Gives each test a fresh back-end over the standard reader and checks at the end that every
// device and transaction was closed.
class HsBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    Database();
    // Old records are removed so that Records counts only those of the running test.
    SqliteDbCfg().execDml("DELETE FROM t_client_operate_log;");
    // Reset and StandardReader come before Initilize because the back-end registers for the events
    // of the readers it finds at that moment.
    hsfake::Reset();
    StandardReader();
    ASSERT_EQ(operation_.Initilize("hskey", HS_FAKE_PATH, ""), 0);
  }
  void TearDown() override {
    // operation_ is still alive here, so the balance must come from the calls themselves and not
    // from the back-end's destructor.
    EXPECT_EQ(hsfake::OpenDevices(), 0);
    EXPECT_EQ(hsfake::OpenTransactions(), 0);
  }
  // Looks the reader up again on each call, so a test can add readers without holding a reference
  // across the change.
  hsfake::Token& Token(size_t reader = 0) { return hsfake::Readers()[reader].token; }

  HTOperation operation_;
};

}  // namespace

TEST(HsBackendLoad, InitilizeCodes) {
  hsfake::Reset();
  struct Row {
    const char* keyType;
    const char* library;
    const char* directory;
    int code;
  };
  // A library that cannot be loaded gives 2012 for "hskey" but 2005 for "voridov1". The third row
  // puts a loadable path in the directory field to show that it is not tried in place of the
  // library name.
  const Row rows[] = {
      {"hskey", HS_FAKE_PATH, "", 0},             // not in the driver folder: by its name
      {"hskey", HS_FAKE_PATH, "no-such-dir", 0},  // the directory text is not a library name
      {"hskey", "libnothing-here.so", HS_FAKE_PATH, 2012},
      {"hskey", HS_FAKE_NOCONNECT_PATH, "", 2005},
      {"voridov1", HS_FAKE_PATH, "", 0},
      {"voridov1", "/nonexistent/libnothing.so", "", 2005},
  };
  for (const Row& row : rows) {
    HTOperation operation;
    EXPECT_EQ(operation.Initilize(row.keyType, row.library, row.directory), row.code) << row.library;
    EXPECT_EQ(operation.IsInitilized(), row.code == 0);
    // The listen calls give 2007 in every row, whether or not Initilize succeeded, and Release
    // gives 0 even after a failed load.
    EXPECT_EQ(operation.StartListenKey(), 2007);
    EXPECT_EQ(operation.StopListenKey(), 2007);
    EXPECT_EQ(operation.Release(), 0);
    EXPECT_FALSE(operation.IsInitilized());
  }
  HTOperation notLoaded;
  EXPECT_EQ(notLoaded.DelEmptyContainer(u"1", nullptr, nullptr), 2012);
  EXPECT_EQ(notLoaded.DelEmptyContainerEx(u"", u"1", nullptr, nullptr), 2012);
  // This method returns a count, so a back-end that was never loaded answers 0 where the deletions
  // answer with the code 2012.
  EXPECT_EQ(notLoaded.GetEmptyContainer(), 0);
}

TEST(HsBackendLoad, TheDriverFolderComesFirst) {
  hsfake::Reset();
  std::string folder = ModuleDirectory() + "/drivelib/hsdir";
  // The link gets a bare name that exists only in this folder, so the 2012 for directory "other"
  // below proves that the first load went through hsdir.
  ASSERT_EQ(RunShell("mkdir -p '" + folder + "' && ln -sf '" + HS_FAKE_PATH + "' '" + folder + "/libhsdriver.so'"), 0);
  HTOperation fromFolder;
  EXPECT_EQ(fromFolder.Initilize("hskey", "libhsdriver.so", "hsdir"), 0);
  HTOperation elsewhere;
  EXPECT_EQ(elsewhere.Initilize("hskey", "libhsdriver.so", "other"), 2012);
  RunShell("rm -rf '" + ModuleDirectory() + "/drivelib'");
}

// Each half of the flags governs one selector: the low 16 bits selector 1, the high 16 bits
// selector 2. A half of 3 leads to a read, so 0x30003 reads both, while 0x10001 has 1 in each half
// and reads none.
TEST_F(HsBackend, ContainerKindsDecideTheCertificatesRead) {
  struct Row {
    uint32_t flags;
    std::vector<std::string> reads;
  };
  const Row rows[] = {
      {0x30003, {"HSReadCert(C,1,buffer)", "HSReadCert(C,2,buffer)"}},
      {0x3, {"HSReadCert(C,1,buffer)"}},
      {0x30000, {"HSReadCert(C,2,buffer)"}},
      {0x10001, {}},
      {0, {}},
  };
  for (const Row& row : rows) {
    // Reset also empties the call log, so CertReads sees this row's reads alone. operation_ stays
    // initialised and finds the replaced reader, since the readers are listed anew on each call.
    hsfake::Reset();
    hsfake::Reader reader = hsfake::MakeReader("R1", "S", "L");
    // The container holds both certificates in every row, which leaves the flags as the only thing
    // that can change the reads.
    reader.token.containers = {hsfake::MakeContainer("C", row.flags, Certs().signSm2, Certs().signRsa)};
    hsfake::Readers().push_back(reader);
    EXPECT_EQ(operation_.GetAllCertCount(), static_cast<int>(row.reads.size())) << std::hex << row.flags;
    EXPECT_EQ(CertReads(), row.reads) << std::hex << row.flags;
  }
}

TEST_F(HsBackend, CertificateListTexts) {
  EXPECT_EQ(operation_.GetDevCount(), 1);
  EXPECT_EQ(operation_.GetAllCertCount(), 3);
  std::string base64 = operation_.GetAllCertBase64("|");
  // Three certificates are joined by two separators, with none after the last.
  EXPECT_EQ(std::count(base64.begin(), base64.end(), '|'), 2);
  std::u16string info = operation_.GetAllCertGivenInfo(u"#");
  EXPECT_EQ(info.find(Certs().encSm2Serial + u"&"), std::u16string::npos);  // the encryption certificate
  // The RSA entry must not open the text but follow a "#", which places the SM2 signature
  // certificate first.
  EXPECT_EQ(info.rfind(Certs().signRsaSerial + u"&", 0), std::u16string::npos);
  EXPECT_NE(info.find(u"#" + Certs().signRsaSerial + u"&"), std::u16string::npos);
  EXPECT_TRUE(operation_.ExistCertSerialNumber(Certs().signRsaSerial));
  std::u16string lower = Certs().signSm2Serial;
  // Adding 32 turns "A" to "F" into lower case. The serial contains the byte 0xAB, so the text
  // really changes, and the failed lookup shows that serials are compared with regard to case.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char16_t c) { return c >= u'A' && c <= u'F' ? c + 32 : c; });
  EXPECT_FALSE(operation_.ExistCertSerialNumber(lower));
  // A token whose transaction cannot begin is disconnected and skipped.
  hsfake::FailCall("HSBeginTransaction", hsfake::kFail);
  // TearDown completes this check: the device opened before the failed transaction must have been
  // closed.
  EXPECT_EQ(operation_.GetAllCertCount(), 0);
}

TEST_F(HsBackend, ReadersThatDoNotCount) {
  hsfake::Reader second = hsfake::MakeReader("R2", "HS000002", "Hs Two");
  // Bit 0 is what differs between the two states: 0x21 is not counted as a present device, 0x20
  // is.
  second.state = 0x21;
  hsfake::Readers().push_back(second);
  EXPECT_EQ(operation_.GetDevCount(), 1);
  hsfake::Readers()[1].state = 0x20;
  EXPECT_EQ(operation_.GetDevCount(), 2);
  // A reader whose state cannot be read counts as empty; the count is never an error code.
  hsfake::FailCall("HSGetDevState", hsfake::kFail, 3);
  // The failure is set for the third state read from here. This count uses reads one and two and
  // stays at 2; the next one loses R1 to read three and still counts R2, giving 1.
  EXPECT_EQ(operation_.GetDevCount(), 2);
  EXPECT_EQ(operation_.GetDevCount(), 1);
  hsfake::FailCall("HSListReaders", hsfake::kFail);
  EXPECT_EQ(operation_.GetDevCount(), 0);
}

TEST_F(HsBackend, ChangesThePinOfTheTokenHoldingTheCertificate) {
  int retries = -1;
  // An unknown serial gives 2020 before any PIN is tried, so the retry counter keeps its old
  // value.
  EXPECT_EQ(operation_.ChangeUsePinByCertSerialNum(u"00", u"123456", u"1", &retries), 2020);
  EXPECT_EQ(retries, -1);
  // The serial is that of the encryption certificate, which GetAllCertGivenInfo leaves out but
  // this search still finds.
  EXPECT_EQ(operation_.ChangeUsePinByCertSerialNum(Certs().encSm2Serial, u"bad", u"1", &retries), 2021);
  EXPECT_EQ(retries, 5);
  EXPECT_EQ(operation_.ChangeUsePinByCertSerialNum(Certs().encSm2Serial, u"123456", u"\u5BC6\u7801", &retries), 0);
  EXPECT_EQ(Token().userPin, "\xC3\xDC\xC2\xEB");  // GBK bytes
  EXPECT_EQ(retries, 6);
  hsfake::Readers().clear();
  // With no readers the answer is the same 2020 as for an unknown serial.
  EXPECT_EQ(operation_.ChangeUsePinByCertSerialNum(Certs().encSm2Serial, u"x", u"y", &retries), 2020);
}

TEST_F(HsBackend, EmptyContainersAreCountedWithTheKeyPairSubject) {
  Token().containers.push_back(hsfake::MakeContainer("C-empty2", 0));
  hsfake::Container sized = hsfake::MakeContainer("C-sized", 0, Certs().signRsa);  // kind 0, but selector 1 has a size
  Token().containers.push_back(sized);
  hsfake::Reader bare = hsfake::MakeReader("R2", "HS000002", "Hs Two");
  bare.token.containers = {hsfake::MakeContainer("E-1", 0), hsfake::MakeContainer("E-rsa", 0x3, Certs().signRsa)};
  hsfake::Readers().push_back(bare);
  // The three are C-empty and C-empty2 on R1 and E-1 on R2. C-sized has kind 0 too, but a
  // certificate size on selector 1 keeps it out.
  EXPECT_EQ(operation_.GetEmptyContainer(), 3);
  std::vector<std::u16string> subjects;
  EXPECT_EQ(operation_.GetEmptyContainerEx(subjects), 3);
  // There is one subject per token with empty containers, not one per container, so a return of 3
  // goes with two entries. R2 has no signature and encryption pair, only the RSA container, and
  // gets an empty text.
  EXPECT_EQ(subjects, (std::vector<std::u16string>{Certs().signSm2Subject, u""}));
  // A name read that fails is repeated once in the second form.
  hsfake::FailCall("HSGetContainerName", hsfake::kFail, 3);
  // The third name read is that of index 2, C-empty on R1. Its repeat with 1 as the second
  // argument succeeds, so the count does not drop.
  EXPECT_EQ(operation_.GetEmptyContainer(), 3);
  auto log = hsfake::CallLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "HSGetContainerName(2,1)"), log.end());
}

TEST_F(HsBackend, EmptyContainerWalkOfTokensWithoutContainers) {
  Token().containers.clear();
  hsfake::Readers().push_back(hsfake::MakeReader("R2", "HS000002", "Hs Two"));
  std::vector<std::u16string> subjects;
  EXPECT_EQ(operation_.GetEmptyContainer(), 0);
  EXPECT_EQ(operation_.GetEmptyContainerEx(subjects), 0);
  EXPECT_TRUE(subjects.empty());
  int deleted = -1, retries = -1;
  // Nothing to delete is a success with a count of 0, whereas the variant with a subject gives
  // 2022 because no token matches.
  EXPECT_EQ(operation_.DelEmptyContainer(u"123456", &deleted, &retries), 0);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(operation_.DelEmptyContainerEx(Certs().signSm2Subject, u"123456", &deleted, &retries), 2022);
  // A PIN is not sent to a token without empty containers, so a wrong one costs no retry there.
  EXPECT_EQ(hsfake::Count("HSVerifyUserPin"), 0);
}

TEST_F(HsBackend, DeletesEmptyContainersOfTokensThatTakeThePin) {
  hsfake::Reader other = hsfake::MakeReader("R2", "HS000002", "Hs Two");
  other.token.userPin = "654321";
  other.token.containers = {hsfake::MakeContainer("O-empty", 0)};
  hsfake::Readers().push_back(other);
  int deleted = -1, retries = -1;
  // The second token refuses the PIN: its container stays and the result tells it.
  EXPECT_EQ(operation_.DelEmptyContainer(u"123456", &deleted, &retries), 2025);
  EXPECT_EQ(deleted, 1);
  // The counter comes from the token that refused the PIN, although the other token accepted it.
  EXPECT_EQ(retries, 5);
  EXPECT_EQ(Token(0).containers.size(), 2u);
  EXPECT_EQ(Token(1).containers.size(), 1u);
  // Only the deletion that took place is recorded; the refused token leaves no record.
  EXPECT_EQ(Records(1, "DelEmptyContainer"),
            (std::vector<std::string>{"11000|HTOperation::DelEmptyContainer container name : C-empty"}));
  // R1 would refuse this PIN, but it has no empty container left and is not asked, so the result
  // is 0. The count covers this call only.
  EXPECT_EQ(operation_.DelEmptyContainer(u"654321", &deleted, &retries), 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(Token(1).containers.empty());
}

TEST_F(HsBackend, DeletesOnTheTokenOfTheSubject) {
  Token().containers.push_back(hsfake::MakeContainer("C-empty2", 0));
  int deleted = -1, retries = -1;
  EXPECT_EQ(operation_.DelEmptyContainerEx(u"CN=Nobody", u"123456", &deleted, &retries), 2022);
  // The count is set to 0 even when no token has the subject.
  EXPECT_EQ(deleted, 0);
  deleted = -1;
  EXPECT_EQ(operation_.DelEmptyContainerEx(Certs().signSm2Subject, u"bad", &deleted, &retries), 2025);
  EXPECT_EQ(retries, 5);
  // The refused PIN left all four containers in place: the standard three and C-empty2.
  EXPECT_EQ(Token().containers.size(), 4u);
  EXPECT_EQ(operation_.DelEmptyContainerEx(Certs().signSm2Subject, u"123456", &deleted, &retries), 0);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(Token().containers.size(), 2u);
  EXPECT_EQ(Records(2, "DelEmptyContainerEx"),
            (std::vector<std::string>{"11000|HTOperation::DelEmptyContainerEx container name : C-empty",
                                      "11000|HTOperation::DelEmptyContainerEx container name : C-empty2"}));
}

TEST_F(HsBackend, VerifyRootCertTriesEveryCertificateWithTheSerial) {
  // A self-signed certificate with the serial of the signature certificate, listed before it.
  cert_test::Key key = cert_test::RsaKey(1024);
  cert_test::CertParams params;
  params.subject = "C=CN,CN=Impostor";
  params.serial = {0x01, 0xAB, 0x3C};
  cert_test::Cert impostor = cert_test::MakeCert(params, key.get());
  // Placed first so that the search meets the impostor before the real certificate. Stopping at
  // the first match would end in 2026, as the test CA did not sign it.
  Token().containers.insert(Token().containers.begin(),
                            hsfake::MakeContainer("C-imp", 0x3, cert_test::Der(impostor.get())));
  std::string folder = TempFolder();
  // The store finds certificate files in "rootcert" under the working directory, so the process
  // moves there before the load.
  ASSERT_EQ(chdir(folder.c_str()), 0);
  ASSERT_EQ(RunShell("mkdir rootcert"), 0);
  ASSERT_TRUE(cert_test::WriteFile("rootcert/ca.der", Certs().ca));
  RootCertInfo row;
  row.root_cert_id = "1";
  row.root_cert_name = "ca.der";
  row.status = "1";
  // The store is shared by the process; emptying it first makes the 2026 below come from having no
  // root certificate loaded.
  RootCertStore::Instance().Release();
  EXPECT_EQ(operation_.VerifyRootCert(Certs().signSm2Serial), 2026);
  ASSERT_TRUE(RootCertStore::Instance().Load({row}));
  EXPECT_EQ(operation_.VerifyRootCert(Certs().signSm2Serial), 0);
  EXPECT_EQ(operation_.VerifyRootCert(u"00"), 2026);
  RootCertStore::Instance().Release();
  hsfake::Readers().clear();
  EXPECT_EQ(operation_.VerifyRootCert(Certs().signSm2Serial), 2026);
}

TEST_F(HsBackend, EventsBetweenTwoPollsAreSeenOnce) {
  EXPECT_EQ(hsfake::Registered(), (std::vector<std::string>{"R1"}));
  EXPECT_EQ(operation_.ListenKeyDevEventChange(), 0);
  // Insertion and removal together leave one pending change: the next poll returns 2015 and clears
  // it, and the one after returns 0.
  EXPECT_TRUE(hsfake::FireEvent("R1", true));
  EXPECT_TRUE(hsfake::FireEvent("R1", false));
  EXPECT_EQ(operation_.ListenKeyDevEventChange(), 2015);
  EXPECT_EQ(operation_.ListenKeyDevEventChange(), 0);
}

TEST(HsBackendEvents, ARegistrationFailureLeavesTheEarlierReaders) {
  hsfake::Reset();
  for (const char* name : {"A", "B", "C"}) hsfake::Readers().push_back(hsfake::MakeReader(name, name, name));
  // The second registration, for B, fails and C is not tried. Initilize still succeeds, and events
  // of A keep arriving.
  hsfake::FailCall("HSSetDevChgEvent", hsfake::kFail, 2);
  HTOperation operation;
  EXPECT_EQ(operation.Initilize("hskey", HS_FAKE_PATH, ""), 0);
  EXPECT_EQ(hsfake::Registered(), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(hsfake::FireEvent("A", true));
  EXPECT_EQ(operation.ListenKeyDevEventChange(), 2015);
}

TEST(HsBackendEvents, AProcedureCalledAfterTheBackEndIsGoneDoesNothing) {
  hsfake::Reset();
  hsfake::Readers().push_back(hsfake::MakeReader("R1", "S", "L"));
  {
    // The inner scope ends the back-end through its destructor, without a call to Release.
    HTOperation operation;
    ASSERT_EQ(operation.Initilize("hskey", HS_FAKE_PATH, ""), 0);
  }
  // The library (held by this test) keeps the procedure and the old user data.
  EXPECT_TRUE(hsfake::FireEvent("R1", true));
  EXPECT_TRUE(hsfake::FireEvent("R1", false));
  HTOperation next;
  ASSERT_EQ(next.Initilize("hskey", HS_FAKE_PATH, ""), 0);
  // The events fired for the old back-end must not show up as a change in the new one.
  EXPECT_EQ(next.ListenKeyDevEventChange(), 0);
}

TEST(HsBackendBounds, RepliesBeyondTheirBuffersAreCut) {
  hsfake::Reset();
  hsfake::Reader reader = hsfake::MakeReader("R1", "S", std::string(100, 'L'));  // label without its zero
  hsfake::Container longName = hsfake::MakeContainer(std::string(200, 'N'), 0);
  hsfake::Container claimed = hsfake::MakeContainer("C-claim", 0x3, Certs().signRsa);
  claimed.claim = 9000;  // a length beyond the 4 096-byte buffer
  reader.token.containers = {longName, claimed};
  hsfake::Readers().push_back(reader);
  HTOperation operation;
  ASSERT_EQ(operation.Initilize("hskey", HS_FAKE_PATH, ""), 0);
  // The test accepts the oversized certificate being counted or skipped; what matters is that the
  // claimed 9000 bytes are not taken as real.
  EXPECT_LE(operation.GetAllCertCount(), 1);
  // The long name is taken as its first 128 bytes.
  EXPECT_EQ(operation.GetEmptyContainer(), 1);
  auto log = hsfake::CallLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "HSReadCert(" + std::string(128, 'N') + ",1,null)"), log.end());
  // A reader list without its final empty name, its last name without a zero.
  std::vector<char> raw = {'R', '1', 0, 'R', 'X'};
  hsfake::SetRawReaderList(raw, 5);
  // R1 counts and the unfinished "RX" adds nothing. The next list ends right after the zero of R1,
  // without the final empty name, and still gives 1.
  EXPECT_EQ(operation.GetDevCount(), 1);
  hsfake::SetRawReaderList({'R', '1', 0}, 3);
  EXPECT_EQ(operation.GetDevCount(), 1);
  hsfake::SetRawReaderList({'R', '1', 0}, 0xFFFFFFF0u);  // a size no reader list has: unreadable
  EXPECT_EQ(operation.GetDevCount(), 0);
  // These tests have no fixture TearDown, so the device balance is checked here.
  EXPECT_EQ(hsfake::OpenDevices(), 0);
}
