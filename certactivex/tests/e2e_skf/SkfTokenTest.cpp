// The control's SKF back-end over the suite's PC/SC SKF library, pcscd, vpcd and a simulated token.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "certactivex/operation/SM2Operation.h"
#include "testing/pcsc/SimTokenReader.h"
#include "testing/skf_fake/FakeTokens.h"

using certactivex::KeyCertList;
using certactivex::SM2Operation;

namespace {

// Calls the back-end directly in the test process, with no registration, configuration file or
// script host between them.
class SkfToken : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    folder_ = std::filesystem::temp_directory_path() / ("certactivex_e2e_skf_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    setenv("TOKENSUITE_ROOT", folder_.c_str(), 1);
    reader_.token(0).load_profile_text(skffake::SimTokenProfile(folder_.string()));
    ASSERT_NO_THROW(reader_.start()) << reader_.pcscd().log_text();
    ASSERT_TRUE(reader_.insert(0));
    ASSERT_EQ(operation_.Initilize("skfkey", VELKA_BRIO_PCSC_PATH, ""), 0);
  }
  void TearDown() override {
    // The error_code overload does not throw, so a failed removal cannot fail a test that has
    // passed.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
  pcsc_harness::SimTokenReader reader_;
  // Declared after reader_ and so destroyed before it: the back-end goes away while the reader and
  // its token still exist.
  SM2Operation operation_{2};
};

}  // namespace

TEST_F(SkfToken, ListingAndDeviceInformation) {
  auto devices = operation_.GetKeyEquipmentInfo();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].serialNumber, "VB0000000001");
  EXPECT_EQ(devices[0].label, "Velka Sim");
  KeyCertList entries;
  // The result counts certificates, not entries: four containers give 4 * 2 = 8 entries, of which
  // 3 hold one.
  EXPECT_EQ(operation_.GetAllCert(&entries), 3);
  ASSERT_EQ(entries.size(), 8u);  // two per container, the certificate-less ones included
  EXPECT_EQ(entries[0]->device.containerName, "sm2_cont");
  ASSERT_TRUE(entries[0]->HasCertificate());
  // The encryption certificate comes before the signing one here, so sm2_cont has it at 0 and the
  // signing one at 1. The RSA signing certificate is therefore at 3.
  EXPECT_EQ(std::u16string(entries[0]->certificate->GetSerialNumberHex(0)), skffake::Certs().encSm2Serial);
  EXPECT_EQ(std::u16string(entries[1]->certificate->GetPublicKeyAlgorithm()), u"SM2");
  EXPECT_EQ(std::u16string(entries[3]->certificate->GetPublicKeyAlgorithm()), u"RSA");
  for (size_t i = 4; i < 8; ++i) EXPECT_FALSE(entries[i]->HasCertificate()) << i;
}

TEST_F(SkfToken, UserPinVerifyAndReset) {
  int retries = -1;
  // A refused PIN returns 2029 and writes the tries left. The correct PIN that follows keeps the
  // later steps from running short of tries.
  EXPECT_EQ(operation_.VerifyUserPin("000000", &retries), 2029);
  EXPECT_EQ(retries, 5);
  EXPECT_EQ(operation_.VerifyUserPin("123456", &retries), 0);
  // Another token's serial: nothing happens.
  EXPECT_EQ(operation_.InitKeyUserPin("VB9999999999", "12345678", "111111", nullptr), 2008);
  // The old PIN still works, which proves the refused reset left the token alone. It also shows
  // that a null retries pointer is accepted.
  EXPECT_EQ(operation_.VerifyUserPin("123456", nullptr), 0);
  EXPECT_EQ(operation_.InitKeyUserPin("VB0000000001", "12345678", "111111", nullptr), 0);
  EXPECT_EQ(operation_.VerifyUserPin("111111", nullptr), 0);
  EXPECT_EQ(operation_.InitUserPin("12345678", "123456", nullptr), 0);
  EXPECT_EQ(operation_.VerifyUserPin("123456", nullptr), 0);
}

TEST_F(SkfToken, NullContainersAreDeleted) {
  // A container that has keys but no certificate counts as empty too, so both keys_only and
  // empty_cont are included and deleted below.
  EXPECT_EQ(operation_.GetEmptyContainer(), 2);
  EXPECT_EQ(operation_.DelNullContainers(), 2030);  // the token wants the user PIN first
  int deleted = -1;
  EXPECT_EQ(operation_.DelEmptyContainer(u"123456", &deleted, nullptr), 0);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(operation_.GetEmptyContainer(), 0);
  // The count is the same as before the deletion, so no container with a certificate was removed.
  EXPECT_EQ(operation_.GetAllCertCount(), 3);
}
