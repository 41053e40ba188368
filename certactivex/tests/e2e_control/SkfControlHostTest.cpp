// The built control through the script host, with an SKF key type on the suite's PC/SC SKF library,
// pcscd, vpcd and a simulated token with test-CA certificates.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/com/com_test_support.h"
#include "testing/pcsc/SimTokenReader.h"
#include "testing/skf_fake/FakeTokens.h"

namespace {

namespace fs = std::filesystem;
using comtest::HostRun;

const char kProgId[] = "QivoCertActiveX.DapoCertInfo";

// The block the script host prints for one call. Blocks can be joined in call order and compared
// with the whole output.
std::string Answer(const std::string& method, const std::string& text) {
  return "=== answer " + method + "\n" + text + "\n=== end\n";
}

// Keeps the low byte of each unit, which is enough for ASCII text such as a hexadecimal serial.
std::string Ansi(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The value of "key" in a flat JSON object text.
std::string Member(const std::string& object, const std::string& key) {
  // The pattern includes the opening quote, so only string values are found; a bare number would
  // give "<missing>". That marker keeps an absent member apart from an empty one. The value ends
  // at the next quote, so escaped quotes are not handled.
  std::string start = "\"" + key + "\":\"";
  size_t at = object.find(start);
  if (at == std::string::npos) return "<missing>";
  at += start.size();
  return object.substr(at, object.find('"', at) - at);
}

// The object of the answer whose member CertSN is serial.
std::string ObjectWithSerial(const std::string& answer, const std::string& serial) {
  size_t at = answer.find("\"CertSN\":\"" + serial + "\"");
  if (at == std::string::npos) return "";
  // Takes the nearest braces on both sides of the serial, which is the right object only while
  // objects are flat and no value before or after the serial holds a brace.
  size_t begin = answer.rfind('{', at);
  return answer.substr(begin, answer.find('}', at) + 1 - begin);
}

// An RFC 2253 name as the control writes it: ", " between the parts.
std::string Spaced(std::string name) {
  // The search goes on two places after the comma to step over the inserted space: in "CN=a,O=b"
  // the comma is at 4, the space goes in at 5 and the search resumes at 6. An escaped comma inside
  // a value would get a space too.
  for (size_t at = name.find(','); at != std::string::npos; at = name.find(',', at + 2)) name.insert(at + 1, " ");
  return name;
}

// Both numbers are written as JSON strings: Verified(5, 0) gives
// {"RetryCount":"5","VerifyValue":"0"}.
std::string Verified(int retries, int value) {
  return "{\"RetryCount\":\"" + std::to_string(retries) + "\",\"VerifyValue\":\"" + std::to_string(value) + "\"}";
}

// Each test gets its own simulated token and its own registered copy of the control, then drives
// the control only through Script.
class SkfControlHost : public comtest::RootFixture {
 protected:
  void SetUp() override {
    RootFixture::SetUp();
    // The profile is loaded before the reader starts, and the token is inserted once the reader is
    // running. Each step is an ASSERT, so a failed setup keeps the test body from running.
    reader_.token(0).load_profile_text(skffake::SimTokenProfile(root_));
    ASSERT_NO_THROW(reader_.start()) << reader_.pcscd().log_text();
    ASSERT_TRUE(reader_.insert(0));
    // A registered copy of the control with keyinfo.conf beside it naming the token library.
    std::string folder = root_ + "/ctl";
    fs::create_directories(folder);
    std::string copy = folder + "/libQivoCertActiveX.so";
    fs::copy_file(std::getenv("CERTACTIVEX_MODULE"), copy, fs::copy_options::overwrite_existing);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any host process is started.
    std::ofstream(folder + "/keyinfo.conf", std::ios::binary)
        << "<KeyCount count=\"1\" >\n<KeyInfo_1 keyTypeName=\"skfkey\" interfaceType=\"2\" keyDllName=\""
        << VELKA_BRIO_PCSC_PATH << "\" state=\"1\" >\n";
    ASSERT_EQ(0, comtest::RunHost({"register", copy}, {}).exit);
  }
  // Runs one call per line of lines in a single host process, so state such as a changed PIN
  // carries from one line to the next. TZ=UTC makes the local times in the answers comparable with
  // openssl's.
  HostRun Script(const std::string& lines) {
    std::string path = root_ + "/calls.txt";
    std::ofstream(path, std::ios::binary) << lines;
    HostRun run = comtest::RunHost({"run", "--page", kProgId, path}, {"TZ=UTC"});
    // A sanitizer report on the error stream fails the test even if the host exits with 0.
    EXPECT_EQ(std::string::npos, run.err.find("Sanitizer")) << run.err;
    return run;
  }
  // What openssl says of a certificate of the profile.
  std::string Openssl(const std::vector<uint8_t>& der, const std::string& options) {
    // The same file is rewritten on each call, so calls must follow one another and not overlap.
    std::string file = root_ + "/one.der";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(der.data()), der.size());
    std::string out;
    FILE* pipe = popen(("TZ=UTC openssl x509 -inform DER -in '" + file + "' -noout " + options).c_str(), "r");
    char buffer[1024];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // If popen fails, the read loop is skipped and the result is an empty string, which the
    // comparisons in the caller then report.
    if (pipe) pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  pcsc_harness::SimTokenReader reader_;
};

}  // namespace

TEST_F(SkfControlHost, CertificatesContainersAndTheDevice) {
  HostRun run = Script("GetKeyCertInfo skfkey\nGetListContainer skfkey\nGetKeyCount skfkey\n");
  ASSERT_EQ(0, run.exit) << run.err;
  const skffake::TestCerts& certs = skffake::Certs();
  size_t at = run.out.find("=== answer GetKeyCertInfo\n");
  ASSERT_NE(at, std::string::npos) << run.out;
  // Cutting the answer at its end marker keeps a later answer in the same output from satisfying
  // the searches.
  std::string info = run.out.substr(at, run.out.find("=== end\n", at) - at);
  // Member by member against openssl, local times under TZ=UTC.
  struct Row {
    const std::vector<uint8_t>* der;
    const char* container;
    const char* algorithm;
    const char* oid;
  };
  // sm2_cont stands in two rows because that container holds both a signing and an encryption
  // certificate; the serial tells their objects apart.
  const Row rows[] = {{&certs.signSm2, "sm2_cont", "SM2", "1.2.840.10045.2.1"},
                      {&certs.encSm2, "sm2_cont", "SM2", "1.2.840.10045.2.1"},
                      {&certs.signRsa, "rsa_cont", "RSA", "1.2.840.113549.1.1.1"}};
  for (const Row& row : rows) {
    std::string serial = Openssl(*row.der, "-serial");
    // openssl prints "serial=" before the digits, and only the part after the sign is what CertSN
    // holds.
    serial = serial.substr(serial.find('=') + 1);
    std::string object = ObjectWithSerial(info, serial);
    ASSERT_FALSE(object.empty()) << serial << "\n" << info;
    std::string start = Openssl(*row.der, "-startdate -dateopt iso_8601");
    std::string end = Openssl(*row.der, "-enddate -dateopt iso_8601");
    // After the "=", 19 characters cover "YYYY-MM-DD HH:MM:SS" (10 + 1 + 8) and drop the trailing
    // "Z".
    start = start.substr(start.find('=') + 1, 19);
    end = end.substr(end.find('=') + 1, 19);
    std::string issuer = Openssl(*row.der, "-issuer -nameopt RFC2253");
    std::string subject = Openssl(*row.der, "-subject -nameopt RFC2253");
    EXPECT_EQ(Member(object, "StartTime"), start) << object;
    EXPECT_EQ(Member(object, "EndTime"), end) << object;
    // Only the first "=" is cut away, since the later ones belong to the name itself. The member
    // name is spelled as the control writes it, so it must not be corrected here alone.
    EXPECT_EQ(Member(object, "Issuser"), Spaced(issuer.substr(issuer.find('=') + 1))) << object;
    EXPECT_EQ(Member(object, "SequenceSubject"), Spaced(subject.substr(subject.find('=') + 1))) << object;
    EXPECT_EQ(Member(object, "UsbKeyAlgorithm"), row.algorithm) << object;
    EXPECT_EQ(Member(object, "oid"), row.oid) << object;
    EXPECT_EQ(Member(object, "ContainerName"), row.container) << object;
    EXPECT_EQ(Member(object, "UsbKeySerialNumber"), "VB0000000001") << object;
    EXPECT_EQ(Member(object, "keyName"), "Velka Sim") << object;
  }
  EXPECT_NE(info.find(Ansi(certs.signSm2Serial)), std::string::npos) << info;
  // The containers without certificates are listed too.
  at = run.out.find("=== answer GetListContainer\n");
  ASSERT_NE(at, std::string::npos) << run.out;
  std::string containers = run.out.substr(at, run.out.find("=== end\n", at) - at);
  for (const char* name : {"sm2_cont", "rsa_cont", "keys_only", "empty_cont"})
    EXPECT_NE(containers.find(name), std::string::npos) << name << "\n" << containers;
  at = run.out.find("=== answer GetKeyCount\n");
  ASSERT_NE(at, std::string::npos) << run.out;
  std::string count = run.out.substr(at, run.out.find("=== end\n", at) - at);
  EXPECT_NE(count.find("Velka Sim"), std::string::npos) << count;
  EXPECT_NE(count.find("VB0000000001"), std::string::npos) << count;
}

TEST_F(SkfControlHost, UserPinVerificationAndResets) {
  HostRun run = Script(
      "VerifyUserPin skfkey 000000\nVerifyUserPin skfkey 123456\n"
      "InitKeyUserPin skfkey VB9999999999 12345678 222222\nVerifyUserPin skfkey 123456\n"
      "InitUserPin skfkey 12345678 111111\nVerifyUserPin skfkey 111111\n");
  ASSERT_EQ(0, run.exit) << run.err;
  // The wrong PIN leaves 5 tries, while a success reports 0 rather than the tries left. The reset
  // for serial VB9999999999 answers 0, and the old PIN working afterwards shows that nothing
  // changed. InitUserPin names no serial and does change the PIN. Comparing the whole output also
  // catches an extra or missing answer.
  EXPECT_EQ(Answer("VerifyUserPin", Verified(5, 0)) + Answer("VerifyUserPin", Verified(0, 1)) +
                Answer("InitKeyUserPin", "0") + Answer("VerifyUserPin", Verified(0, 1)) + Answer("InitUserPin", "1") +
                Answer("VerifyUserPin", Verified(0, 1)),
            run.out);
}
