// The library's C interface from a C host, over the suite's PC/SC SKF library named in
// t_key_driver_info, pcscd, vpcd and a simulated token with test-CA certificates.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "certificate/tests/helpers/CertFixtures.h"
#include "deridodazuv/tests/helpers/DbFixture.h"
#include "testing/pcsc/SimTokenReader.h"
#include "testing/skf_fake/FakeTokens.h"

using namespace deridodazuv_test;

namespace {

// Copies each UTF-16 unit into one char, so it suits only text whose units fit a char, as the
// serials and subjects searched for here must.
std::string Ansi(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Matches the end of an output line, not its start. The space that closes texts such as "init=1
// err=0 " is therefore significant: it must stand directly before the newline, which means nothing
// else follows the code.
bool Has(const std::string& output, const std::string& line) { return output.find(line + "\n") != std::string::npos; }

class SkfHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder and TOKENSUITE_ROOT come first because the token profile, the host copy and the
    // host process started later all depend on them; the child process inherits the variable.
    folder_ = TempFolder();
    setenv("TOKENSUITE_ROOT", folder_.c_str(), 1);
    // The driver row made by MakeDb gives a bare file name, and this link puts the PC/SC library
    // under that same name in drivelib. The chain with && turns a failure of any step into a
    // nonzero result.
    ASSERT_EQ(RunShell("cp '" + std::string(DERIDODAZUV_TOKEN_HOST_PATH) + "' '" + folder_ + "/host' && cd '" +
                       folder_ + "' && mkdir rootcert drivelib && ln -s '" + VELKA_BRIO_PCSC_PATH +
                       "' drivelib/libvelka_brio_pcsc.so"),
              0);
    // The profile goes in before the reader starts and the token is inserted, so the token has its
    // containers and certificates from its first appearance.
    reader_.token(0).load_profile_text(skffake::SimTokenProfile(folder_));
    ASSERT_NO_THROW(reader_.start()) << reader_.pcscd().log_text();
    ASSERT_TRUE(reader_.insert(0));
  }
  // May be called more than once in a test. It replaces the whole database, while files already in
  // rootcert stay where they are.
  void MakeDb(bool withRoot) {
    std::string sql =
        "INSERT INTO t_key_driver_info (key_driver_id, key_name, skf_dll_path, dir_path, use_dll_type) VALUES "
        "('5', 'skfkey', 'libvelka_brio_pcsc.so', '', 2);"
        "INSERT INTO t_client_info VALUES ('client-1', 0);";
    // The row names the file only; a test that passes true must also write rootcert/ca.der.
    if (withRoot) sql += "INSERT INTO t_root_cert (root_cert_id, root_cert_name, status) VALUES ('1', 'ca.der', '1');";
    // Without the removal a second call would meet the tables and rows of the first.
    ASSERT_EQ(RunShell("rm -f '" + folder_ + "/cert.db'"), 0);
    ASSERT_TRUE(MakeDatabase(folder_ + "/cert.db", sql));
  }
  // Each call is a new host process that runs the commands in the order given, so no library state
  // passes from one call to the next; only the token and the folder carry over. A nonzero exit is
  // recorded with EXPECT because ASSERT cannot return from a function with a result.
  std::string RunHost(const std::string& commands) {
    std::string output;
    EXPECT_EQ(RunShell("cd '" + folder_ + "' && ./host cert.db " + commands + " 2>/dev/null", &output), 0);
    return output;
  }
  // Waits until the host waits at "hold:name", runs action, then lets the host go on.
  void AtHold(const std::string& name, const std::function<void()>& action) {
    // The handshake uses two files: the host creates "out.wait" when it reaches hold:out, and the
    // test creates "out" to let it go on. The wait is bounded at 400 rounds of 50 ms, about 20
    // seconds.
    std::string marker = folder_ + "/" + name + ".wait";
    for (int i = 0; i < 400 && !FileExists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(FileExists(marker)) << name;
    action();
    // Comes after the action, so the host's next command already finds the token removed or
    // inserted.
    ASSERT_EQ(RunShell("touch '" + folder_ + "/" + name + "'"), 0);
  }

  std::string folder_;
  pcsc_harness::SimTokenReader reader_;
};

}  // namespace

TEST_F(SkfHostTest, CertificatesAndTheirGivenInformation) {
  MakeDb(false);
  const skffake::TestCerts& certs = skffake::Certs();
  // The 5 is the key_driver_id of the row that MakeDb inserts; it comes back in front of "||" in
  // the answer to "using".
  std::string out = RunHost("using allcert:5 given:5");
  EXPECT_TRUE(Has(out, "init=1 err=0 ")) << out;
  EXPECT_TRUE(Has(out, "using=1 err=0 5||")) << out;
  // Three certificates; each one's DER as base64.
  size_t at = out.find("allcert=3 err=0 ");
  ASSERT_NE(at, std::string::npos) << out;
  // Cut to the one answer line, so that a match cannot come from the output of another command.
  std::string line = out.substr(at, out.find('\n', at) - at);
  for (const auto* der : {&certs.signSm2, &certs.encSm2, &certs.signRsa}) {
    std::string base64;
    std::string file = folder_ + "/one.der";
    ASSERT_TRUE(cert_test::WriteFile(file, *der));
    // -w0 keeps the base64 on one line; wrapped text could not be found in the host's unbroken
    // output.
    ASSERT_EQ(RunShell("base64 -w0 '" + file + "'", &base64), 0);
    EXPECT_NE(line.find(base64), std::string::npos) << base64;
  }
  at = out.find("given=3 err=0 ");
  ASSERT_NE(at, std::string::npos) << out;
  line = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(line.find(Ansi(certs.signRsaSerial)), std::string::npos) << line;
  EXPECT_NE(line.find(Ansi(certs.signSm2Serial)), std::string::npos) << line;
}

TEST_F(SkfHostTest, PinChangeBySerialAndRootVerification) {
  const skffake::TestCerts& certs = skffake::Certs();
  ASSERT_TRUE(cert_test::WriteFile(folder_ + "/rootcert/ca.der", certs.ca));
  MakeDb(true);
  std::string rsa = Ansi(certs.signRsaSerial), sm2 = Ansi(certs.signSm2Serial);
  // Four commands on one token: a change with a wrong old PIN, a change from 123456 to 654321
  // through the RSA serial, the change back through the SM2 serial, and a verification. The third
  // works only if both certificates share one PIN and the second really changed it, and it leaves
  // the token with its first PIN.
  std::string out = RunHost("pin:" + rsa + ":000000:654321 pin:" + rsa + ":123456:654321 pin:" + sm2 +
                            ":654321:123456 verify:" + sm2);
  // The failed attempt reports the retries left on the line before its result.
  EXPECT_NE(out.find("retries=5\npin=0 err=2020"), std::string::npos) << out;
  // The new PIN is the one the token holds: the change back with it succeeds.
  size_t first = out.find("pin=1 err=0 \n");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("pin=1 err=0 \n", first + 1), std::string::npos) << out;
  EXPECT_TRUE(Has(out, "verify=1 err=0 ")) << out;
  // The new database has no root row while ca.der is still in rootcert. The verification now fails
  // with 2026, so the table decides which roots count, not the folder.
  MakeDb(false);
  out = RunHost("verify:" + sm2);
  EXPECT_TRUE(Has(out, "verify=0 err=2026 ")) << out;
}

TEST_F(SkfHostTest, EmptyContainersAreNamedAndDeleted) {
  MakeDb(false);
  // The order carries the proof: two empty containers, a refused deletion, a deletion that removes
  // both, none left, and still three certificates. If the wrong PIN had deleted anything, the
  // later "deleted=2" could not appear.
  std::string out = RunHost("emptyex delempty:000000 delempty:123456 emptyex allcert:5");
  size_t at = out.find("emptyex=2 err=");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find(Ansi(skffake::Certs().signSm2Subject), at), std::string::npos) << out;
  EXPECT_NE(out.find("deleted=0 retries=5\ndelempty=0 err=2025"), std::string::npos) << out;
  EXPECT_NE(out.find("deleted=2 retries="), std::string::npos) << out;
  EXPECT_NE(out.find("delempty=1 err=0"), std::string::npos) << out;
  EXPECT_NE(out.find("\nemptyex=0 "), std::string::npos) << out;
  EXPECT_NE(out.find("allcert=3 err=0 "), std::string::npos) << out;
}

TEST_F(SkfHostTest, DeviceChangesAndAPromptRelease) {
  MakeDb(false);
  std::string out;
  // RunHost blocks until the host ends, so it runs in its own thread while this one moves the
  // token at the two holds.
  std::thread host([&] { out = RunHost("changed hold:out poll hold:in poll sleep:1000 changed"); });
  AtHold("out", [&] { EXPECT_TRUE(reader_.remove(0)); });
  AtHold("in", [&] { EXPECT_TRUE(reader_.insert(0)); });
  // A failed ASSERT inside AtHold leaves only AtHold, so the join is still reached. It must
  // precede any reading of out, which the other thread writes.
  host.join();
  EXPECT_TRUE(Has(out, "changed=0 err=0 ")) << out;
  // One poll answers the removal and one the insertion. After a further second "changed" gives 0,
  // so a change once reported is not reported again.
  EXPECT_NE(out.find("poll=1 err=0 \npoll=1 err=0 \nchanged=0 err=0 "), std::string::npos) << out;
  // The listener is waiting in the token library: the release does not wait for an event.
  size_t at = out.find("release_ms=");
  ASSERT_NE(at, std::string::npos) << out;
  // "release_ms=" has 11 characters, so the number starts at at + 11; stol stops at the first
  // character that is not a digit.
  EXPECT_LT(std::stol(out.substr(at + 11)), 5000) << out;
  EXPECT_TRUE(Has(out, "release=1 err=0 ")) << out;
}
