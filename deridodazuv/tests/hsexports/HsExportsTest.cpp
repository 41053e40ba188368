// The library's C interface over an HS key type and the fake HS library: device counts, the
// certificate list, device events between Cert_Init and Cert_Release, and a procedure that the
// library calls after Cert_Release. One Cert_Init per process.
#include <gtest/gtest.h>

#include <string>

#include "deridodazuv/include/tokensuite/tarn_deridodazuv.h"
#include "deridodazuv/tests/helpers/DbFixture.h"
#include "testing/hs_fake/HsFake.h"
#include "testing/skf_fake/FakeTokens.h"

using namespace deridodazuv_test;
using skffake::Certs;

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(HsExports, EventsAndCountsFromCertInitToCertRelease) {
  hsfake::Reset();
  hsfake::Reader first = hsfake::MakeReader("R1", "HS000001", "Hs One");
  hsfake::Container empty = hsfake::MakeContainer("C-empty", 0);
  first.token.containers = {hsfake::MakeContainer("C-rsa", 0x3, Certs().signRsa), empty};
  hsfake::Reader second = hsfake::MakeReader("R2", "HS000002", "Hs Two");
  second.token.userPin = "222222";
  second.token.containers = {empty};
  hsfake::Readers().push_back(first);
  hsfake::Readers().push_back(second);
  std::string db = TempFolder() + "/cert.db";
  ASSERT_TRUE(MakeDatabase(db, std::string("INSERT INTO t_key_driver_info (key_driver_id, key_name, ht_dll_path, "
                                           "dir_path, use_dll_type) VALUES ('9', 'hs key', '") +
                                   HS_FAKE_PATH + "', '', 4); INSERT INTO t_client_info VALUES ('client-1', 0);"));
  ASSERT_TRUE(Cert_Init(Wide(db).c_str()));
  EXPECT_EQ(hsfake::Registered(), (std::vector<std::string>{"R1", "R2"}));

  char16_t out[4096] = {};
  EXPECT_EQ(Cert_GetKeyUsing(out, sizeof out), 2);
  EXPECT_EQ(std::u16string(out), u"9||");
  // A reader whose state cannot be read counts as empty, never as an error code in the sum.
  hsfake::FailCall("HSGetDevState", hsfake::kFail, 2);
  EXPECT_EQ(Cert_GetKeyUsing(out, sizeof out), 1);
  EXPECT_EQ(Cert_GetAllKeyCert(u"9", out, sizeof out), 1);

  // The second token refuses the PIN: the first is cleaned and counted, the call fails with 2025.
  hsfake::FailCall("HSGetDevState", 0);
  int deleted = -1, retries = -1;
  EXPECT_EQ(Cert_CheckEmptyContainer(), 2);
  EXPECT_FALSE(Cert_DelEmptyContainer(u"123456", &deleted, &retries));
  EXPECT_EQ(GetErrorCode(), 2025);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(retries, 5);
  EXPECT_EQ(Cert_CheckEmptyContainer(), 1);

  EXPECT_FALSE(Cert_GetDevChanged());
  EXPECT_TRUE(hsfake::FireEvent("R2", false));
  EXPECT_TRUE(hsfake::FireEvent("R2", true));
  EXPECT_TRUE(Cert_GetDevChanged());
  EXPECT_FALSE(Cert_GetDevChanged());

  ASSERT_TRUE(Cert_Release());
  // The library stays loaded here (the test links it) and still holds the procedures.
  EXPECT_TRUE(hsfake::FireEvent("R1", true));
  EXPECT_TRUE(hsfake::FireEvent("R2", false));
  EXPECT_FALSE(Cert_GetDevChanged());
  EXPECT_EQ(hsfake::OpenDevices(), 0);
}

}  // namespace
