// The control's PKCS#11 back-end against SoftHSM tokens in a private SOFTHSM2_CONF folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "certactivex/operation/PKCSOperation.h"

namespace certactivex {
namespace {

const char kSoftHsm[] = "/usr/lib/softhsm/libsofthsm2.so";

// Returns the status from pclose, which is 0 only when the command exits with 0, or -1 if it could
// not be started. The pipe is read to its end even without an output string, since a child writing
// much text could otherwise block or be killed.
int Shell(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    if (output) output->append(buffer, n);
  return pclose(pipe);
}

// Gives each test its own token store, so PIN changes and written certificates cannot reach
// another test or the user's own tokens.
class Pkcs11OperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/certp11-control-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    std::string conf = folder_ + "/softhsm2.conf";
    ASSERT_EQ(Shell("mkdir '" + folder_ + "/tokens' && printf 'directories.tokendir = %s/tokens\\nobjectstore.backend = "
                  "file\\nlog.level = ERROR\\n' '" + folder_ + "' > '" + conf + "'"),
              0);
    // Has to be set before the tools run and before the module is initialised, as SoftHSM finds
    // its token folder through it. The child processes inherit the variable and so see the same
    // tokens as the test.
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    // The '#' in the label is there on purpose: the listing is expected to cut the text at that
    // sign.
    ASSERT_EQ(Shell("softhsm2-util --init-token --free --label 'alpha#beta' --pin 1234 --so-pin 87654321 >/dev/null"), 0);
  }
  void TearDown() override { Shell("rm -rf '" + folder_ + "'"); }

  std::unique_ptr<PKCSOperation> Open() {
    auto operation = std::make_unique<PKCSOperation>(3);
    // Not in the driver folder: found by the system's search order.
    EXPECT_EQ(operation->Initilize("hsm key", kSoftHsm, ""), 0);
    return operation;
  }
  // Tries the PIN through a separate program, which shows that a change reached the stored token
  // and not just the operation's session. False means any failure of the tool, not only a wrong
  // PIN.
  bool ToolLogin(const std::string& pin) {
    return Shell(std::string("pkcs11-tool --module ") + kSoftHsm + " --token-label 'alpha#beta' --login --pin " + pin +
               " --list-objects >/dev/null 2>&1") == 0;
  }
  std::string folder_;
};

TEST_F(Pkcs11OperationTest, ListsTokensByTheTokenTextRule) {
  auto operation = Open();
  std::vector<KeyDeviceInfo> devices = operation->GetKeyEquipmentInfo();
  // The initialised token comes first, then SoftHSM's free slot with its empty label.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].label, "alpha");
  // The serial keeps its full fixed width of 16 characters, unlike the label, which was cut at
  // '#'.
  EXPECT_EQ(devices[0].serialNumber.size(), 16u);
  EXPECT_EQ(devices[0].containerName, "");
  // The count goes by slots with a token present, so the uninitialised free one is included.
  EXPECT_EQ(operation->GetDevCount(), 2);
}

TEST_F(Pkcs11OperationTest, VerifiesAndInitialisesTheUserPin) {
  auto operation = Open();
  int retries = -5;
  EXPECT_EQ(operation->VerifyUserPin("1234", &retries), 0);
  EXPECT_EQ(operation->VerifyUserPin("9999", &retries), 2029);
  // Still the starting value after a success and a failure: this back-end does not store a retry
  // count here, so callers need to set their own default.
  EXPECT_EQ(retries, -5);
  // A wrong security officer PIN changes nothing; the user PIN is replaced only by the next call.
  EXPECT_EQ(operation->InitUserPin("00000000", "5555", &retries), 2028);
  EXPECT_EQ(operation->InitUserPin("87654321", "5555", &retries), 0);
  EXPECT_TRUE(ToolLogin("5555"));
  EXPECT_FALSE(ToolLogin("1234"));

  std::string serial = operation->GetKeyEquipmentInfo()[0].serialNumber;
  // A serial no token has must not fall back to the first token, hence the check that 5555 still
  // works.
  EXPECT_EQ(operation->InitKeyUserPin("0", "87654321", "7777", &retries), 2008);
  EXPECT_TRUE(ToolLogin("5555"));
  EXPECT_EQ(operation->InitKeyUserPin(serial, "87654321", "7777", &retries), 0);
  EXPECT_TRUE(ToolLogin("7777"));
}

TEST_F(Pkcs11OperationTest, ListsNoEntriesWithoutTheContainerAttribute) {
  // The certificate is written by a general tool that sets no container attribute, which is the
  // condition this test needs.
  ASSERT_EQ(Shell("cd '" + folder_ + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -subj /CN=leaf -days 9 "
                "-outform DER -out leaf.der 2>/dev/null && pkcs11-tool --module " + kSoftHsm +
                " --token-label 'alpha#beta' --login --pin 1234 --write-object leaf.der --type cert --id 01 "
                ">/dev/null 2>&1"),
            0);
  auto operation = Open();
  KeyCertList entries;
  // The container listing leaves the certificate out, and its callback form answers 2007, while
  // the plain count below still finds it. The two ways of listing may thus differ on the same
  // token.
  EXPECT_EQ(operation->GetAllCert(&entries), 0);
  EXPECT_EQ(operation->EnumAllCertCallback([](const KeyCertEntry&, UsbKey*) { return true; }), 2007);
  EXPECT_EQ(operation->GetAllCertCount(), 1);
  // A callback that returns false makes the enumeration answer 2031.
  EXPECT_EQ(operation->EnumCertCallback([](CCertificate*, UsbKey*) { return false; }), 2031);
}

TEST_F(Pkcs11OperationTest, TwoBackEndsOnOneModuleBothWork) {
  // Both operations use one library in one process, where C_Finalize would end it for both. The
  // second is destroyed first to show that its end leaves the first one working.
  auto first = Open();
  {
    auto second = Open();
    EXPECT_EQ(second->GetDevCount(), 2);
  }
  // The module stays initialised for the first one.
  EXPECT_EQ(first->GetDevCount(), 2);
  EXPECT_EQ(first->VerifyUserPin("1234", nullptr), 0);
}

}  // namespace
}  // namespace certactivex
