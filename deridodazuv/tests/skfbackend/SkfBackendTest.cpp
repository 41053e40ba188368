// The library's SKF back-end against the fake SKF library; its records are read back with sqlite3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "certificate/tests/helpers/CertFixtures.h"
#include "deridodazuv/backend/SM2Operation.h"
#include "deridodazuv/config/SqliteDbCfg.h"
#include "deridodazuv/logger/Log.h"
#include "deridodazuv/rootcert/RootCertStore.h"
#include "deridodazuv/tests/helpers/DbFixture.h"
#include "deridodazuv/tests/helpers/OpenedDatabase.h"
#include "testing/skf_fake/FakeTokens.h"
#include "testing/wait/WaitUntil.h"

using namespace deridodazuv;
using namespace deridodazuv_test;
using namespace skffake;

namespace {

const std::string& Database() { return OpenedDatabase(); }

// Sorted "code|text" rows of the container records, once count of them are there.
std::vector<std::string> Records(size_t count) {
  // The rows come from two tables, so sorting gives the tests a fixed order. "11000|" sorts before
  // "1100|" because 0 comes before the bar. Of the errors only code 1100 is taken, so other
  // failures do not disturb the comparison.
  std::vector<std::string> rows;
  testwait::WaitUntil([&] {
    Log::Instance().WakeWriter();
    rows = Query(Database(),
                 "SELECT operate_type || '|' || operate_desc FROM t_client_operate_log UNION ALL "
                 "SELECT err_code || '|' || err_desc FROM t_client_err_log WHERE err_code = '1100';");
    return rows.size() >= count;
  });
  std::sort(rows.begin(), rows.end());
  return rows;
}

class SkfBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    Database();
    // Both tables are emptied because the tests share one database and compare complete lists of
    // rows.
    SqliteDbCfg().execDml("DELETE FROM t_client_operate_log; DELETE FROM t_client_err_log;");
    LoadStandardToken();
    ASSERT_EQ(operation_.Initilize("skfkey", SKF_FAKE_PATH, ""), 0);
  }

  // Looked up afresh on each call, so it still holds after a test has changed the device list.
  Application& App() { return Devices()[0].applications[0]; }
  // Reads the fake token itself, so a test sees what was really deleted and not only what the
  // back-end reports.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const Container& container : App().containers) names.push_back(container.name);
    return names;
  }

  SM2Operation operation_;
};

}  // namespace

TEST(SkfBackendLoad, InitilizeCodes) {
  struct Row {
    const char* keyType;
    const char* library;
    int code;
  };
  const Row rows[] = {
      {"skfkey", SKF_FAKE_PATH, 0},  // not in the driver folder: loaded by its name
      {"skfkey", SKF_FAKE_NOCONNECT_PATH, 2005},
      {"skfkey", "libnothing-here.so", 2012},
      {"voridov1", "/nonexistent/libnothing.so", 2005},
  };
  // A library that cannot be loaded gives 2012 for skfkey but 2005 for voridov1. Release answers 0
  // even after a failed Initilize.
  for (const Row& row : rows) {
    SM2Operation operation;
    EXPECT_EQ(operation.Initilize(row.keyType, row.library, ""), row.code) << row.library;
    EXPECT_EQ(operation.IsInitilized(), row.code == 0);
    EXPECT_EQ(operation.Release(), 0);
  }
  // Without a library the calls that return a code answer 2012 and accept null results, while
  // GetEmptyContainer returns a count and so answers 0.
  SM2Operation notLoaded;
  EXPECT_EQ(notLoaded.StartListenKey(), 2012);
  EXPECT_EQ(notLoaded.DelEmptyContainer(u"1", nullptr, nullptr), 2012);
  EXPECT_EQ(notLoaded.DelEmptyContainerEx(u"", u"1", nullptr, nullptr), 2012);
  EXPECT_EQ(notLoaded.GetEmptyContainer(), 0);
}

TEST_F(SkfBackend, ListsOnlyPresentDevices) {
  Devices()[0].present = false;  // supported, not present
  EXPECT_EQ(operation_.GetDevCount(), 0);
  // SKF_EnumDev with FALSE also lists devices that are supported but not plugged in, so the
  // back-end must ask with TRUE.
  for (const std::string& line : CallLog()) EXPECT_NE(line, "SKF_EnumDev(FALSE)");
  Devices()[0].present = true;
  EXPECT_EQ(operation_.GetDevCount(), 1);
  EXPECT_EQ(operation_.GetAllCertCount(), 3);
}

TEST_F(SkfBackend, SearchCodes) {
  int retries = -1;
  EXPECT_EQ(operation_.FindCertForVerifyPin(Certs().signSm2Serial, nullptr), 0);
  // An unknown serial number gives 2016 here but 2018 from the PIN change and the root check
  // below.
  EXPECT_EQ(operation_.FindCertForVerifyPin(u"00", nullptr), 2016);
  EXPECT_EQ(operation_.ChangeUsePinByCertSerialNum(u"00", u"12345678", u"1", &retries), 2018);
  // The PIN is reached through the serial number of a certificate on the token. A wrong old PIN
  // gives 2020 and fills in the tries left.
  EXPECT_EQ(operation_.ChangeUsePinByCertSerialNum(Certs().encSm2Serial, u"bad", u"1", &retries), 2020);
  EXPECT_EQ(retries, 5);
  EXPECT_EQ(operation_.ChangeUsePinByCertSerialNum(Certs().encSm2Serial, u"12345678", u"22222222", &retries), 0);
  EXPECT_EQ(App().userPin, "22222222");
  EXPECT_EQ(operation_.VerifyRootCert(u"00"), 2018);
  // Each connection must be closed again, also on the paths above that ended in an error.
  EXPECT_EQ(Count("SKF_ConnectDev"), Count("SKF_DisConnectDev"));
}

TEST_F(SkfBackend, VerifyRootCertAgainstTheTestCa) {
  std::string folder = TempFolder();
  ASSERT_EQ(chdir(folder.c_str()), 0);
  ASSERT_EQ(RunShell("mkdir rootcert"), 0);
  ASSERT_TRUE(cert_test::WriteFile("rootcert/ca.der", Certs().ca));
  RootCertInfo row;
  row.root_cert_id = "1";
  row.root_cert_name = "ca.der";
  row.status = "1";
  // The root store is shared by the whole process, so it is dropped first to make 2026 certain,
  // and again at the end so that later tests start without it.
  RootCertStore::Instance().Release();
  EXPECT_EQ(operation_.VerifyRootCert(Certs().signSm2Serial), 2026);  // no root store
  ASSERT_TRUE(RootCertStore::Instance().Load({row}));
  EXPECT_EQ(operation_.VerifyRootCert(Certs().signSm2Serial), 0);
  EXPECT_EQ(operation_.VerifyRootCert(Certs().signRsaSerial), 0);
  RootCertStore::Instance().Release();
}

TEST_F(SkfBackend, EmptyContainersAndTheirRecords) {
  App().containers.push_back(Container{"C-failing"});
  App().containers.back().signQueryCode = 0x0A000001;
  // The container whose query fails is not counted as empty; it only leaves an error record. Its
  // code 0x0A000001 appears there in decimal, 167772161.
  EXPECT_EQ(operation_.GetEmptyContainer(), 2);
  EXPECT_EQ(Records(3), (std::vector<std::string>{"11001|get dev serial num : SN-0001, container name : C-empty1",
                                                 "11001|get dev serial num : SN-0001, container name : C-empty2",
                                                 "1100| return value:167772161"}));
}

TEST_F(SkfBackend, DelEmptyContainerCountsAndRecordsOnlySuccesses) {
  int deleted = -1, retries = -1;
  EXPECT_EQ(operation_.DelEmptyContainer(u"bad", &deleted, &retries), 2025);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(retries, 5);
  FailCall("SKF_DeleteContainer", 0x0A000002, 1);
  // The failed delete of C-empty1 does not stop the run: C-empty2 still goes, the count is 1 and
  // the answer is 0. Only the container really deleted gets an operation record.
  EXPECT_EQ(operation_.DelEmptyContainer(u"12345678", &deleted, &retries), 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"C-sm2", "C-rsa", "C-empty1"}));
  EXPECT_EQ(Records(2), (std::vector<std::string>{"11000|dev serial num : SN-0001, container name : C-empty2",
                                                 "1100| return value:167772162"}));
  // This run removes the C-empty1 left over from the failure; the next finds nothing, which gives
  // 2007 and a count of 0.
  EXPECT_EQ(operation_.DelEmptyContainer(u"12345678", &deleted, nullptr), 0);
  EXPECT_EQ(operation_.DelEmptyContainer(u"12345678", &deleted, nullptr), 2007);
  EXPECT_EQ(deleted, 0);
}

TEST_F(SkfBackend, GetEmptyContainerExListsOneSubjectPerDevice) {
  Device second = Devices()[0];
  second.name = "Dev2";
  second.serial = "SN-0002";
  second.applications[0].containers = {Container{"X-empty"}};
  Devices().push_back(second);
  std::vector<std::u16string> subjects;
  // Two empty containers on the first device and one on the second. The second holds no
  // certificate to take a subject from, so its entry is an empty string.
  EXPECT_EQ(operation_.GetEmptyContainerEx(subjects), 3);
  EXPECT_EQ(subjects, (std::vector<std::u16string>{Certs().signSm2Subject, u""}));
  Reset();
  // With no devices left, the list filled by the call before must be emptied.
  EXPECT_EQ(operation_.GetEmptyContainerEx(subjects), 0);
  EXPECT_TRUE(subjects.empty());
}

TEST_F(SkfBackend, DelEmptyContainerExCleansTheMatchingDevice) {
  int deleted = -1, retries = -1;
  EXPECT_EQ(operation_.DelEmptyContainerEx(u"CN=Nobody", u"12345678", &deleted, &retries), 2022);
  EXPECT_EQ(deleted, 0);
  deleted = -1;
  EXPECT_EQ(operation_.DelEmptyContainerEx(Certs().signSm2Subject, u"bad", &deleted, &retries), 2025);
  EXPECT_EQ(retries, 5);
  // A wrong PIN leaves the count untouched here, whereas DelEmptyContainer sets it to 0. An
  // unknown subject does set it to 0, as checked above.
  EXPECT_EQ(deleted, -1);
  EXPECT_EQ(Names().size(), 4u);
  EXPECT_EQ(operation_.DelEmptyContainerEx(Certs().signSm2Subject, u"12345678", &deleted, &retries), 0);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"C-sm2", "C-rsa"}));
  deleted = -1;
  // Nothing left to delete is a success here and leaves only a record, unlike the 2007 of
  // DelEmptyContainer.
  EXPECT_EQ(operation_.DelEmptyContainerEx(Certs().signSm2Subject, u"12345678", &deleted, &retries), 0);
  EXPECT_EQ(deleted, -1);  // nothing to delete: the count is left alone
  std::vector<std::string> rows = Records(1);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "11000|DelEmptyContainerEx dev serial num : SN-0001, no empty container"),
            rows.end());
}

TEST_F(SkfBackend, ListenerSetsTheChangedFlagAndStops) {
  ASSERT_EQ(operation_.StartListenKey(), 0);
  EXPECT_EQ(operation_.StartListenKey(), 2005);
  PushEvent(std::string(600, 'n'), 1);  // a name longer than the room still counts
  // The second wait begins only after the first has returned with the event, so by then the
  // listener has taken it in and the flag can be read.
  ASSERT_TRUE(testwait::WaitUntil([] { return WaitCount() >= 2; })) << "the listener did not wait again";
  // Reading the flag clears it: 2015 reports the change once, and the next call answers 0.
  EXPECT_EQ(operation_.ListenKeyDevEventChange(), 2015);
  EXPECT_EQ(operation_.ListenKeyDevEventChange(), 0);
  auto start = std::chrono::steady_clock::now();
  // The listener is inside a wait with no event coming, so the stop has to break that wait to
  // return in time.
  EXPECT_EQ(operation_.StopListenKey(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // ends, with room for a busy machine
  EXPECT_EQ(operation_.StopListenKey(), 2005);
}

TEST(SkfBackendLoad, WithoutTheEventPairNoListenerStarts) {
  SM2Operation operation;
  ASSERT_EQ(operation.Initilize("skfkey", SKF_FAKE_NOEVENTS_PATH, ""), 0);
  // Initilize accepts a library that lacks the event functions; the lack shows only when listening
  // is to start, as 2007.
  EXPECT_EQ(operation.StartListenKey(), 2007);
}
