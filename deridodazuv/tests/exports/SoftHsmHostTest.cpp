// The library's PKCS#11 back-end through its C interface against SoftHSM tokens, each test with
// its own SOFTHSM2_CONF folder; certificates are written by pkcs11-tool and checked with openssl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deridodazuv/tests/helpers/DbFixture.h"

using namespace deridodazuv_test;

namespace {

const char kSoftHsm[] = "/usr/lib/softhsm/libsofthsm2.so";

// A test calls the helpers in dependency order: MakeRoot, InitToken, WriteLeaf, MakeDb, then
// RunHost. WriteLeaf signs with MakeRoot's files and finds the token by the label InitToken gave
// it. The shell commands share state only through files in folder_, and the tests read the host's
// printed lines.
class SoftHsmHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TempFolder();
    // The printf runs after the cd, so $PWD writes an absolute token directory into softhsm2.conf.
    // The link in drivelib has the same file name as the pkcs11_dll_path that MakeDb stores.
    ASSERT_EQ(RunShell("cp '" + std::string(DERIDODAZUV_TOKEN_HOST_PATH) + "' '" + folder_ +
                       "/host' && cd '" + folder_ + "' && mkdir rootcert tokens drivelib && ln -s " + kSoftHsm +
                       " drivelib/libsofthsm2.so && printf 'directories.tokendir = %s/tokens\\nobjectstore.backend = "
                       "file\\nlog.level = ERROR\\n' \"$PWD\" > softhsm2.conf"),
              0);
  }
  // RunShell's command gets its directory and SOFTHSM2_CONF afresh on each call; without the
  // export, softhsm2-util, pkcs11-tool and the host would not be pointed at this folder's tokens.
  int Shell(const std::string& command, std::string* output = nullptr) {
    return RunShell("cd '" + folder_ + "' && export SOFTHSM2_CONF=\"$PWD/softhsm2.conf\" && " + command, output);
  }
  std::string Tool(const std::string& arguments) {
    return std::string("pkcs11-tool --module ") + kSoftHsm + " " + arguments + " >/dev/null 2>&1";
  }
  void InitToken(const std::string& label, const std::string& pin) {
    ASSERT_EQ(Shell("softhsm2-util --init-token --free --label " + label + " --pin " + pin +
                    " --so-pin 87654321 >/dev/null"),
              0);
  }
  // A leaf issued by the root "root" with the given serial (hex), written to the token as a public
  // certificate object.
  void WriteLeaf(const std::string& name, const std::string& label, const std::string& pin,
                 const std::string& serial = "4C2A") {
    // Only the certificate goes onto the token; the private key stays in the folder as a file. The
    // DER file is kept because Base64 reads it later for comparison.
    ASSERT_EQ(Shell("openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -subj '/CN=" + name + "' -out " +
                    name + ".csr 2>/dev/null && openssl x509 -req -in " + name +
                    ".csr -CA root.pem -CAkey root.key -set_serial 0x" + serial + " -days 30 -outform DER -out " +
                    name + ".der 2>/dev/null && " +
                    Tool("--token-label " + label + " --login --pin " + pin + " --write-object " + name +
                         ".der --type cert --id 01 --label " + name)),
              0);
  }
  void MakeRoot() {
    // The PEM pair is for signing leaves; the DER copy in rootcert carries the name that MakeDb
    // registers, root.der.
    ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj '/CN=root' -days 3650 -out "
                    "root.pem 2>/dev/null && openssl x509 -in root.pem -outform DER -out rootcert/root.der"),
              0);
  }
  std::string Base64(const std::string& name) {
    std::string out;
    // -w0 prevents wrapping, so the text can match a single output line of the host.
    EXPECT_EQ(Shell("base64 -w0 " + name + ".der", &out), 0);
    return out;
  }
  void MakeDb(bool withRoot) {
    std::string sql =
        "INSERT INTO t_key_driver_info (key_driver_id, key_name, pkcs11_dll_path, dir_path, use_dll_type) VALUES "
        "('7', 'hsm key', 'libsofthsm2.so', '', 3);"
        "INSERT INTO t_client_info VALUES ('client-1', 0);";
    if (withRoot) sql += "INSERT INTO t_root_cert (root_cert_id, root_cert_name, status) VALUES ('1', 'root.der', '1');";
    // Lets a test call MakeDb twice: the second database starts without the first one's rows. -f
    // makes the first call succeed when there is no file yet.
    ASSERT_EQ(Shell("rm -f cert.db"), 0);
    ASSERT_TRUE(MakeDatabase(folder_ + "/cert.db", sql));
  }
  // All commands run in one host process, which must exit with 0 even when a command reports an
  // error, as the refused PIN change does.
  std::string RunHost(const std::string& commands) {
    std::string output;
    EXPECT_EQ(Shell("./host cert.db " + commands + " 2>/dev/null", &output), 0);
    return output;
  }
  std::string folder_;
};

// The match is anchored at the line's end only, so trailing spaces in the expected text count,
// while text before it on the same line is allowed.
bool Has(const std::string& output, const std::string& line) { return output.find(line + "\n") != std::string::npos; }

TEST_F(SoftHsmHostTest, CountsTokensAndGivesTheCertificateWritten) {
  MakeRoot();
  InitToken("alpha", "1234");
  WriteLeaf("leaf", "alpha", "1234");
  MakeDb(true);
  std::string out = RunHost("using allcert:7");
  // SoftHSM lists its initialised token and, after it, one free uninitialised slot.
  EXPECT_TRUE(Has(out, "using=2 err=0 7||")) << out;
  EXPECT_TRUE(Has(out, "allcert=1 err=0 " + Base64("leaf"))) << out;
  EXPECT_NE(out.find("Slot information:\n\tSlotDescription       = SoftHSM slot ID"), std::string::npos) << out;
}

TEST_F(SoftHsmHostTest, ChangesThePinOfTheTokenHoldingTheSerial) {
  MakeRoot();
  InitToken("alpha", "1234");
  // The serial is listed as the certificate encodes it: a top bit set keeps its sign byte.
  WriteLeaf("leaf", "alpha", "1234", "8123AB");
  MakeDb(true);
  // 0x81 is 1000 0001 in binary, so DER puts 00 in front to keep the number positive: 8123AB
  // becomes 008123AB.
  const std::string serial = "008123AB";
  // The wrong old PIN goes first: the second change, from 1234, then also shows that the refused
  // one left the PIN as it was.
  std::string out = RunHost("pin:" + serial + ":0000:5555 pin:" + serial + ":1234:4321");
  EXPECT_NE(out.find("retries=999\npin=0 err=2020"), std::string::npos) << out;
  EXPECT_NE(out.find("retries=999\npin=1 err=0"), std::string::npos) << out;
  // pkcs11-tool checks the token independently of the host's report: the new PIN must log in and
  // the old one must fail.
  EXPECT_EQ(Shell(Tool("--token-label alpha --login --pin 4321 --list-objects")), 0);
  EXPECT_NE(Shell(Tool("--token-label alpha --login --pin 1234 --list-objects")), 0);
}

TEST_F(SoftHsmHostTest, VerifiesTheTokenCertificateAgainstTheLoadedRoots) {
  MakeRoot();
  InitToken("alpha", "1234");
  WriteLeaf("leaf", "alpha", "1234");
  // This is WriteLeaf's default serial; 0x4C has its top bit clear, so no 00 byte is added.
  const std::string serial = "4C2A";
  MakeDb(true);
  std::string out = RunHost("verify:" + serial);
  EXPECT_TRUE(Has(out, "verify=1 err=0 ")) << out;
  // Only the t_root_cert row goes away; the token, the leaf and rootcert/root.der stay, so the
  // changed result comes from the missing row.
  MakeDb(false);
  out = RunHost("verify:" + serial);
  EXPECT_TRUE(Has(out, "verify=0 err=2026 ")) << out;
}

}  // namespace
