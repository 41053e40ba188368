/*
 * Checks container deletion and the refusals of the CSP back-end, using an in-memory provider
 * registered under a test name. SetUp registers the provider, creates c1 to c3 in it and writes
 * five key types that pair a back-end with a provider name that is valid, empty or unregistered.
 * Tests delete through UsbKeyMgr or a UsbKey and then list the provider directly, so the result
 * does not rest on the control's own answer. The provider registration is process-wide, hence the
 * removal in TearDown.
 */
#include <gtest/gtest.h>

#include <memory>

#include "certactivex/keymgr/UsbKeyMgr.h"
#include "certactivex/operation/CSPOperation.h"
#include "certactivex/tests/helpers/TestOperation.h"
#include "deridodazuv/base/ProviderContainers.h"
#include "platform/crypt_key.h"

namespace certactivex {
namespace {

using certactivex_test::Backend;
using certactivex_test::KeyBlock;
using certactivex_test::kTestInterface;

const char16_t kProvider[] = u"Control Test CSP";

// Asks the provider itself and not the manager. A failed enumeration is recorded as a test
// failure, but the names gathered so far are still returned.
std::vector<std::string> Containers(const std::u16string& provider) {
  std::vector<std::string> names;
  EXPECT_TRUE(deridodazuv::EnumProviderContainers(provider, &names));
  return names;
}

// CRYPT_NEWKEYSET fails if the container already exists, so leftovers from an earlier run show up
// here. The assertion only leaves this helper; the calling test goes on. Releasing the handle does
// not delete the container.
void AddContainer(const std::u16string& provider, const std::u16string& name) {
  HCRYPTPROV handle = 0;
  ASSERT_TRUE(CryptAcquireContextW(&handle, name.c_str(), provider.c_str(), PROV_RSA_FULL, CRYPT_NEWKEYSET));
  CryptReleaseContext(handle, 0);
}

class CspBackEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    Backend() = {};
    // Must precede AddContainer, which can only acquire a registered provider. The new provider
    // object also gives each test an empty store, whatever the previous one deleted.
    platform_crypt::RegisterKeyProvider(kProvider, PROV_RSA_FULL, std::make_shared<platform_crypt::MemoryKeyProvider>());
    for (const char16_t* name : {u"c1", u"c2", u"c3"}) AddContainer(kProvider, name);
    // The kTestInterface types take their listing from Backend() but delete in the named provider,
    // so a test can make the two disagree. "gone" names a provider nobody registered, and "nocsp"
    // and "toknocsp" name none.
    certactivex_test::WriteKeyInfo("<KeyCount count=\"5\" >\n" + KeyBlock(1, "csp", 1, "Control Test CSP") +
                                   KeyBlock(2, "nocsp", 1, "") + KeyBlock(3, "tok", kTestInterface, "Control Test CSP") +
                                   KeyBlock(4, "gone", kTestInterface, "No Such CSP") +
                                   KeyBlock(5, "toknocsp", kTestInterface, ""));
  }
  void TearDown() override { platform_crypt::UnregisterKeyProvider(kProvider); }
  UsbKeyMgr mgr_;
};

TEST_F(CspBackEnd, DeletesExactlyTheNamedContainer) {
  EXPECT_TRUE(mgr_.DelKeyContainer("csp", "c2"));
  EXPECT_EQ((std::vector<std::string>{"c1", "c3"}), Containers(kProvider));
  // Deleting c2 again is an error, 2030, and not a silent success.
  EXPECT_FALSE(mgr_.DelKeyContainer("csp", "c2"));
  EXPECT_EQ(2030, mgr_.LastError());
  // The container argument is one name, not a list: "c1,c3" matches nothing and both containers
  // stay.
  EXPECT_FALSE(mgr_.DelKeyContainer("csp", "c1,c3"));
  EXPECT_EQ(2u, Containers(kProvider).size());
}

TEST_F(CspBackEnd, EmptyProviderNameTouchesNoProvider) {
  // The default provider of PROV_RSA_FULL would take an empty name.
  AddContainer(SOFTWARE_PROV_W, u"control-keep");
  EXPECT_FALSE(mgr_.DelKeyContainer("nocsp", "control-keep"));
  EXPECT_EQ(2030, mgr_.LastError());
  std::vector<std::string> kept = Containers(SOFTWARE_PROV_W);
  EXPECT_NE(kept.end(), std::find(kept.begin(), kept.end(), "control-keep"));
  // TearDown removes only the test provider, so this container has to be deleted here; if it
  // stayed, CRYPT_NEWKEYSET would fail the next time the name is created.
  deridodazuv::DeleteProviderContainer("control-keep", SOFTWARE_PROV_W);
}

TEST_F(CspBackEnd, ListsNothingAndRefusesPins) {
  // Empty although the provider holds c1 to c3: this back-end reports neither certificates nor
  // devices.
  EXPECT_EQ("[]", mgr_.EnumKeyCertInfo("csp"));
  EXPECT_EQ("[]", mgr_.EnumKeyCount("csp"));
  EXPECT_EQ("{\"RetryCount\":\"0\",\"VerifyValue\":\"0\"}", mgr_.VerifyUserPin("csp", "1"));
  EXPECT_EQ(2005, mgr_.LastError());
}

TEST_F(CspBackEnd, NullContainersOfACspTypeAreNotDeleted) {
  // The CSP back-end cannot see the certificates of its containers, so it deletes none.
  EXPECT_EQ(2, mgr_.DelNullContainers("csp"));
  EXPECT_EQ(3u, Containers(kProvider).size());
}

TEST_F(CspBackEnd, NullContainersOfATokenTypeKeepCertificates) {
  cert_test::Key key = cert_test::RsaKey();
  cert_test::Cert cert = cert_test::MakeCert(cert_test::CertParams(), key.get());
  // c1 appears twice, once without a certificate: it is kept. c2 is not in the token's listing: kept.
  Backend().entries = {{"S", "L", "c1", {}}, {"S", "L", "c1", cert_test::Der(cert.get())}, {"S", "L", "c3", {}}};
  // The unregistered provider of "gone" does not keep "tok" from being handled. Only c3 goes, as
  // it is listed and none of its entries has a certificate.
  EXPECT_EQ(1, mgr_.DelNullContainers("gone,tok"));
  EXPECT_EQ((std::vector<std::string>{"c1", "c2"}), Containers(kProvider));
  // The listing still names c3, but the provider no longer has it, so the second run deletes
  // nothing and answers 2.
  EXPECT_EQ(2, mgr_.DelNullContainers("tok"));
  EXPECT_EQ(2u, Containers(kProvider).size());
}

TEST_F(CspBackEnd, NullContainersNeedTheTokensOwnListing) {
  // A back-end that names no containers (a module without the container attribute) deletes none.
  Backend().entries = {{"S", "L", "", {}}, {"S", "L", "", {}}};
  EXPECT_EQ(2, mgr_.DelNullContainers("tok"));
  Backend().entries.clear();
  // With an empty listing nothing is known about c1 to c3. A container missing from the listing is
  // not taken for an empty one, or all three would be lost.
  EXPECT_EQ(2, mgr_.DelNullContainers("tok"));
  EXPECT_EQ(3u, Containers(kProvider).size());
}

TEST_F(CspBackEnd, NullContainersWithoutAProviderNameTouchNoProvider) {
  // The default provider of PROV_RSA_FULL would take an empty name.
  AddContainer(SOFTWARE_PROV_W, u"control-null-keep");
  Backend().entries = {{"S", "L", "control-null-keep", {}}};
  std::unique_ptr<UsbKey> key = mgr_.InitUsbKey("toknocsp");
  ASSERT_TRUE(key);
  // The key object gives the precise code 2008, while the manager's call below reduces the same
  // refusal to 2.
  EXPECT_EQ(2008, key->DelNullContainers());
  EXPECT_EQ(2, mgr_.DelNullContainers("toknocsp"));
  std::vector<std::string> kept = Containers(SOFTWARE_PROV_W);
  EXPECT_NE(kept.end(), std::find(kept.begin(), kept.end(), "control-null-keep"));
  EXPECT_TRUE(deridodazuv::DeleteProviderContainer("control-null-keep", SOFTWARE_PROV_W));
}

TEST_F(CspBackEnd, NullContainersCodes) {
  std::unique_ptr<UsbKey> gone = mgr_.InitUsbKey("gone");
  ASSERT_TRUE(gone);
  EXPECT_EQ(2008, gone->DelNullContainers());
  // Puts an empty provider under the same name, in place of the one filled by SetUp. The provider
  // can now be found but has nothing to delete, which gives 2033 instead of the 2008 for a missing
  // provider.
  platform_crypt::RegisterKeyProvider(kProvider, PROV_RSA_FULL, std::make_shared<platform_crypt::MemoryKeyProvider>());
  std::unique_ptr<UsbKey> empty = mgr_.InitUsbKey("tok");
  EXPECT_EQ(2033, empty->DelNullContainers());
}

TEST(OperationBase, PlugStateAndDriverFolder) {
  // Deriving from CSPOperation gives the test access to plugEvent_, so a plug code can be set
  // without any device or listener.
  class Plug : public CSPOperation {
   public:
    Plug() : CSPOperation(1) { plugEvent_->store(7); }
  } plug;
  EXPECT_EQ(7, plug.GetPlugState());
  // Reading the plug code also resets it to 0, so each event is handed out once.
  EXPECT_EQ(0, plug.GetPlugState());
  std::u16string folder = plug.GetDriverFolder();
  // The expected ending is ten characters long: two backslashes around the eight letters of
  // "drivelib".
  EXPECT_EQ(u"\\drivelib\\", folder.substr(folder.size() - 10));
  // The object was only constructed, never initialised, so its operations answer 2005; a null
  // retry pointer is accepted.
  EXPECT_EQ(2005, plug.DelKeyContainer("x"));
  EXPECT_EQ(2005, plug.InitUserPin("a", "b", nullptr));
  // The length is passed explicitly because the first byte is zero and would end a C string. Each
  // byte gives two upper-case digits, so 00 is kept.
  EXPECT_EQ("00A1FF", Operation::BytesToHex(reinterpret_cast<const BYTE*>("\x00\xA1\xFF"), 3));
}

}  // namespace
}  // namespace certactivex
