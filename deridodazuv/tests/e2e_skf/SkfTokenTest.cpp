// The library's SKF back-end over the suite's PC/SC SKF library, pcscd, vpcd and a simulated token.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "certificate/tests/helpers/CertFixtures.h"
#include "deridodazuv/backend/SM2Operation.h"
#include "deridodazuv/errors/ErrorCode.h"
#include "deridodazuv/rootcert/RootCertStore.h"
#include "deridodazuv/tests/helpers/DbFixture.h"
#include "testing/pcsc/SimTokenReader.h"
#include "testing/skf_fake/FakeTokens.h"
#include "testing/wait/WaitUntil.h"

using namespace deridodazuv;

namespace {

// Drives SM2Operation inside the test process, without the C interface or a database: the driver
// path is handed over directly, and the tests see return codes rather than printed text.
class SkfToken : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = deridodazuv_test::TempFolder();
    setenv("TOKENSUITE_ROOT", folder_.c_str(), 1);
    reader_.token(0).load_profile_text(skffake::SimTokenProfile(folder_));
    ASSERT_NO_THROW(reader_.start()) << reader_.pcscd().log_text();
    ASSERT_TRUE(reader_.insert(0));
    // Comes last because the tests expect the device to be present from their first call; 0 is
    // success.
    ASSERT_EQ(operation_.Initilize("skfkey", VELKA_BRIO_PCSC_PATH, ""), 0);
  }

  std::string folder_;
  pcsc_harness::SimTokenReader reader_;
  // Declared after reader_ and so destroyed before it: the back-end goes while the simulated
  // reader still exists.
  SM2Operation operation_;
};

}  // namespace

TEST_F(SkfToken, CertificatesSearchAndPins) {
  EXPECT_EQ(operation_.GetDevCount(), 1);
  EXPECT_EQ(operation_.GetAllCertCount(), 3);
  std::u16string info = operation_.GetAllCertGivenInfo(u"#");
  // Serial and subject of one certificate are joined by '&'.
  EXPECT_NE(info.find(skffake::Certs().signSm2Serial + u"&" + skffake::Certs().signSm2Subject), std::u16string::npos);
  EXPECT_TRUE(operation_.ExistCertSerialNumber(skffake::Certs().signRsaSerial));

  // No valid count is -1, so the 5 expected below must have been written by the call.
  int retries = -1;
  EXPECT_EQ(operation_.ChangeUsePinByCertSerialNum(skffake::Certs().signRsaSerial, u"000000", u"654321", &retries),
            2020);
  EXPECT_EQ(retries, 5);
  // The two changes form a pair: the second uses 654321 as the old PIN through another
  // certificate, then puts 123456 back.
  EXPECT_EQ(operation_.ChangeUsePinByCertSerialNum(skffake::Certs().signRsaSerial, u"123456", u"654321", &retries), 0);
  // The new PIN is the one the token now holds.
  EXPECT_EQ(operation_.ChangeUsePinByCertSerialNum(skffake::Certs().signSm2Serial, u"654321", u"123456", &retries), 0);
  // No certificate has the serial "00", so the search ends with 2016 and the null PIN does not
  // matter. In the library's numbering this is the code for a certificate not found.
  EXPECT_EQ(operation_.FindCertForVerifyPin(u"00", nullptr), 2016);
}

TEST_F(SkfToken, RootVerification) {
  // The store is given only the name "ca.der", and the file is written under a relative rootcert,
  // so the working directory has to be the test's folder. The change holds for the whole process.
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  ASSERT_EQ(deridodazuv_test::RunShell("mkdir -p rootcert"), 0);
  ASSERT_TRUE(cert_test::WriteFile("rootcert/ca.der", skffake::Certs().ca));
  // The store is one instance for the process and may still hold roots of an earlier test. Once it
  // is emptied, verification gives 2026 although ca.der is already on disk.
  RootCertStore::Instance().Release();
  EXPECT_EQ(operation_.VerifyRootCert(skffake::Certs().signSm2Serial), 2026);
  RootCertInfo row;
  row.root_cert_id = "1";
  row.root_cert_name = "ca.der";
  row.status = "1";
  ASSERT_TRUE(RootCertStore::Instance().Load({row}));
  EXPECT_EQ(operation_.VerifyRootCert(skffake::Certs().signSm2Serial), 0);
  // Leaves no root behind for the tests that follow in this process.
  RootCertStore::Instance().Release();
}

TEST_F(SkfToken, EmptyContainersAreExactlyTheCertificateLessOnes) {
  EXPECT_EQ(operation_.GetEmptyContainer(), 2);
  std::vector<std::u16string> subjects;
  // The result counts containers and the list holds subjects, and the two may differ: here two
  // containers give one subject.
  EXPECT_EQ(operation_.GetEmptyContainerEx(subjects), 2);
  EXPECT_EQ(subjects, std::vector<std::u16string>{skffake::Certs().signSm2Subject});
  int deleted = -1, retries = -1;
  // A wrong PIN ends with 2025 before anything is removed; the next deletion still finds both
  // containers.
  EXPECT_EQ(operation_.DelEmptyContainerEx(skffake::Certs().signSm2Subject, u"000000", &deleted, &retries), 2025);
  EXPECT_EQ(retries, 5);
  EXPECT_EQ(operation_.DelEmptyContainer(u"123456", &deleted, &retries), 0);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(operation_.GetEmptyContainer(), 0);
  // The containers with certificates must survive the deletion.
  EXPECT_EQ(operation_.GetAllCertCount(), 3);
}

TEST_F(SkfToken, TheListenerStopsAtOnceWhileItWaits) {
  ASSERT_EQ(operation_.StartListenKey(), 0);
  // Gives the listener time to enter its wait in the token library, so that the stop below has to
  // interrupt a pending wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Calls run while the wait is pending.
  EXPECT_EQ(operation_.GetDevCount(), 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(operation_.StopListenKey(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // ends, with room for a busy machine
}

namespace {

// True once the listener has reported a change.
bool ChangeReported(SM2Operation& operation) {
  // Asks repeatedly because the listener reports from its own thread some time after the token
  // moved. The read that returns the update also uses it up, so call this once for each change.
  return testwait::WaitUntil([&] { return operation.ListenKeyDevEventChange() == ERR_DEV_STATE_UPDATE; });
}

}  // namespace

TEST_F(SkfToken, TheListenerSeesTheTokenLeaveAndReturn) {
  ASSERT_EQ(operation_.StartListenKey(), 0);
  // Taken out at once: the listener may not watch yet, and still sees it go.
  ASSERT_TRUE(reader_.remove(0));
  EXPECT_TRUE(ChangeReported(operation_));
  // Only after the removal has been read, so that the two changes cannot be taken for one.
  ASSERT_TRUE(reader_.insert(0));
  EXPECT_TRUE(ChangeReported(operation_));
  // Both changes have been read by now, so nothing is pending.
  EXPECT_EQ(operation_.ListenKeyDevEventChange(), 0);
  // The operation object finds the returned token without a new Initilize.
  EXPECT_EQ(operation_.GetDevCount(), 1);
  EXPECT_EQ(operation_.StopListenKey(), 0);
}
