// The in-process front end: fault scripts, removal, the command log; and the profile format.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testing/token/tests/TokenFixture.h"

namespace kit {
namespace {

using SimTokenTest = TokenFixture;

TEST_F(SimTokenTest, FaultScriptAnswersChosenCommands) {
  token.fault_script(
      "# the second VerifyPin fails, random bytes are busy twice\n"
      "sw VerifyPin 2 6581\n"
      "busy GenRandom 2\n");
  uint16_t app = open_app();
  // Both busy answers must be used up here. verify() starts with a GenRandom of its own and
  // expects 9000 from it, so a leftover busy rule would fail inside challenge().
  EXPECT_EQ(sw(send(apdu12(0x80, 0x50, 0, 0, 8))), 0x6F01);
  EXPECT_EQ(sw(send(apdu12(0x80, 0x50, 0, 0, 8))), 0x6F01);
  EXPECT_EQ(verify(app, 1, "123456"), 0x9000);
  // The PIN is right; the scripted 6581 replaces the answer to the second VerifyPin, and the third
  // is normal again.
  EXPECT_EQ(verify(app, 1, "123456"), 0x6581);
  EXPECT_EQ(verify(app, 1, "123456"), 0x9000);
  EXPECT_EQ(token.count("VerifyPin"), 3u);
  // Two direct requests plus one challenge for each of the three verify() calls make five, so
  // commands answered by a fault are counted too.
  EXPECT_EQ(token.count_ins(0x50), 5u);
}

TEST_F(SimTokenTest, FaultScriptByInstructionAndForEveryCommand) {
  // The instruction is matched as a hex byte and the star stands for every occurrence, so a
  // different P1 is caught as well.
  token.fault_script("sw ins:04 * 6A82\n");
  EXPECT_EQ(sw(send(apdu12(0x80, 0x04, 0, 0))), 0x6A82);
  EXPECT_EQ(sw(send(apdu12(0x80, 0x04, 1, 0))), 0x6A82);
  token.clear_faults();
  EXPECT_EQ(sw(send(apdu12(0x80, 0x04, 0, 0))), 0x9000);
}

TEST_F(SimTokenTest, ASlowRuleDelaysTheAnswerAndChangesNothingOfIt) {
  token.fault_script("slow ins:04 300\n");
  // A steady clock cannot be set back during the wait. Only the lower bound is checked, because a
  // loaded machine may take longer.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(sw(send(apdu12(0x80, 0x04, 0, 0))), 0x9000);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
}

TEST_F(SimTokenTest, RemovalAfterNCommandsAndReinsertion) {
  token.fault_script("remove_after 2\n");
  EXPECT_EQ(sw(send(apdu12(0x80, 0x04, 0, 0))), 0x9000);
  EXPECT_TRUE(token.present());
  // The second command is still answered in full; the token disappears after it, not instead of
  // it.
  EXPECT_EQ(sw(send(apdu12(0x80, 0x04, 0, 0))), 0x9000);
  EXPECT_FALSE(token.present());
  EXPECT_TRUE(send(apdu12(0x80, 0x04, 0, 0)).empty());
  // The command sent to the absent token got an empty reply but still counts as the third.
  EXPECT_EQ(token.command_count(), 3u);
  token.clear_faults();
  token.insert();
  EXPECT_EQ(sw(send(apdu12(0x80, 0x04, 0, 0))), 0x9000);
}

TEST_F(SimTokenTest, RemovalDropsLoginAndLogProvesSilence) {
  uint16_t app = open_app();
  ASSERT_EQ(verify(app, 1, "123456"), 0x9000);
  token.remove();
  token.insert();
  // Emptying the log after the reinsertion leaves just the commands sent from here on, so the
  // single entry below proves that nothing else was sent.
  token.clear_log();
  EXPECT_EQ(token.command_count(), 0u);
  Bytes create;
  // The ID dates from before the removal and the application is not opened again; the token
  // answers 6982 because the login is gone.
  be16(create, app);
  add(create, std::string("c9"));
  EXPECT_EQ(sw(send(apdu14(0x80, 0x40, 0, 0, create, 2))), 0x6982);
  ASSERT_EQ(token.log().size(), 1u);
  EXPECT_EQ(token.log()[0].name, "CreateContainer");
}

TEST(FaultScriptTest, BadScriptsAreRefusedWithTheLine) {
  sim_token::SimToken token;
  // Each script breaks one rule: unknown command names, an instruction that is not two hex digits,
  // an occurrence of zero (counting starts at one), a status word above 16 bits, missing or
  // non-numeric numbers, an unknown verb, and trailing words.
  for (const char* script : {"sw NoSuchCommand 1 9000", "sw ins:zz 1 9000", "busy ins:123 1", "sw VerifyPin 0 6581", "sw VerifyPin 1 1FFFF", "busy VerifyPin",
                             "explode now", "remove_after x", "sw VerifyPin 1 9000 extra", "slow VerifyPin",
                             "slow NoSuchCommand 10"}) {
    EXPECT_THROW(token.fault_script(script), std::invalid_argument) << script;
  }
}

TEST(ProfileTest, ParsesEveryShippedProfile) {
  const char* dir = std::getenv("SIM_TOKEN_PROFILES");
  // The test run must set the variable. The check has to be fatal, since building a std::string
  // from a null pointer below is undefined.
  ASSERT_NE(dir, nullptr);
  for (const char* name : {"basic.profile", "fingerprint.profile", "rsa2048.profile"}) {
    sim_token::SimToken token;
    EXPECT_NO_THROW(token.load_profile(std::string(dir) + "/" + name)) << name;
    EXPECT_EQ(sw(token.transmit(apdu12(0x80, 0x04, 0, 0))), 0x9000) << name;
  }
}

TEST(ProfileTest, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"label = x\nnonsense\n", "line 2"},
      {"firmware = 2\n", "line 1"},
      {"[file f]\n", "outside an application"},
      {"[application A]\nsign = rsa1024\n", "unknown application key"},
      {"[application A]\n[container c]\nsign = rsa512\n", "line 3"},
      {"dev_auth_key = short\n", "16 bytes"},
      {"buffer_size = 0x99999\n", "line 1"},
      {"caps = 0x1ffffffffff\n", "line 1"},
  };
  for (const Case& c : cases) {
    try {
      sim_token::Profile::parse(c.text);
      // Without this a text that parses cleanly would pass unnoticed, as nothing would reach the
      // catch block.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(ProfileTest, FingerprintScriptDrivesVerification) {
  // The finger script is consumed by the verification polls alone: wait answers 6F01, ok:3 returns
  // finger 3, and fail answers 63C4. Enrolment follows enroll_steps instead, so its second poll
  // completes it.
  sim_token::SimToken token(sim_token::Profile::parse(
      "fingerprint = yes\nenroll_steps = 2\nfinger_script = wait ok:3 fail\n[application A]\nuser_retries = 3\n"));
  Bytes r = token.transmit(apdu14(0x80, 0x26, 0, 0, Bytes{'A'}, 10));
  ASSERT_EQ(sw(r), 0x9000);
  Bytes app{r[8], r[9]};
  Bytes enroll = app;
  enroll.push_back(3);
  // P1 = 1 starts an operation and P1 = 0 polls it; this holds for enrolment (B1) and verification
  // (B2) alike.
  EXPECT_EQ(sw(token.transmit(apdu14(0xC0, 0xB1, 1, 1, enroll))), 0x9000);
  EXPECT_EQ(sw(token.transmit(apdu14(0xC0, 0xB1, 0, 1, enroll))), 0x6F18);
  r = token.transmit(apdu14(0xC0, 0xB1, 0, 1, enroll));
  EXPECT_EQ(sw(r), 0x9000);
  EXPECT_EQ(body(r), (Bytes{3}));
  Bytes verify = app;
  verify.push_back(0);
  EXPECT_EQ(sw(token.transmit(apdu14(0xC0, 0xB2, 1, 1, verify))), 0x9000);
  EXPECT_EQ(sw(token.transmit(apdu14(0xC0, 0xB2, 0, 1, verify))), 0x6F01);
  r = token.transmit(apdu14(0xC0, 0xB2, 0, 1, verify));
  EXPECT_EQ(body(r), (Bytes{3}));
  EXPECT_EQ(sw(token.transmit(apdu14(0xC0, 0xB2, 1, 1, verify))), 0x9000);
  // Four tries left although user_retries is 3, so fingers have a counter apart from the PIN's.
  // The information read below shows the same 4.
  EXPECT_EQ(sw(token.transmit(apdu14(0xC0, 0xB2, 0, 1, verify))), 0x63C4);
  Bytes info = body(token.transmit(apdu14(0xC0, 0xB4, 0, 1, app)));
  ASSERT_GE(info.size(), 14u);
  EXPECT_EQ(info[2], 1);
  EXPECT_EQ(info[3], 4);
}

}  // namespace
}  // namespace kit

namespace kit {
namespace {

TEST(ProfileTest, KeysAndCertificatesFromFiles) {
  // mkdtemp() writes the final name over the X characters, so this must be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/sim-token-keys-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string script =
      "cd " + dir + " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out sm2.pem 2>/dev/null"
      " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -outform DER -out rsa.der 2>/dev/null"
      " && openssl req -new -x509 -key sm2.pem -sm3 -subj /CN=fixture -days 1 -out sm2.crt 2>/dev/null";
  ASSERT_EQ(std::system(script.c_str()), 0);
  {
    // The enclosing block closes the stream, which flushes the profile to disk before
    // load_profile() reads it.
    std::ofstream profile(dir + "/files.profile");
    profile << "[application A]\n[container k]\nsign = file:sm2.pem\nsign_cert = file:sm2.crt\nexchange = file:rsa.der\n";
  }
  sim_token::SimToken token;
  // The profile names its files without a directory. The cd above affected only the shell's own
  // process, so they are found relative to the profile and not to the working directory.
  ASSERT_NO_THROW(token.load_profile(dir + "/files.profile"));
  Bytes r = token.transmit(apdu14(0x80, 0x26, 0, 0, Bytes{'A'}, 10));
  Bytes ids{r[8], r[9], 0, 1};
  Bytes sign_key = body(token.transmit(apdu14(0x80, 0x88, 0x01, 0x00, ids)));
  // An SM2 point has two 32-byte coordinates, 64 bytes, plus 4 more here. The RSA key below has a
  // 128-byte modulus plus 8.
  EXPECT_EQ(sign_key.size(), 68u);
  EXPECT_EQ(body(token.transmit(apdu14(0x80, 0x88, 0x00, 0x00, ids))).size(), 136u);
  token.transmit({0xC0, 0x52, 0x00, 0x00});
  Bytes cert = body(token.transmit(apdu14(0x80, 0x4E, 0x01, 0x00, ids)));
  ASSERT_GT(cert.size(), 4u);
  // 0x30 is the DER tag of a SEQUENCE, with which a certificate begins. The input file was PEM
  // text, so this shows that it was converted; four bytes precede it.
  EXPECT_EQ(cert[4], 0x30);

  // A missing file is an error of the profile, not a crash.
  std::ofstream(dir + "/bad.profile") << "[application A]\n[container k]\nsign = file:missing.pem\n";
  EXPECT_THROW(token.load_profile(dir + "/bad.profile"), std::invalid_argument);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kit
