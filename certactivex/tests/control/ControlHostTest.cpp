// The built control through the script host: registration, and the methods as a page calls them.
#include <gtest/gtest.h>
#include <net/if.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/tests/com/com_test_support.h"

namespace {

namespace fs = std::filesystem;
using comtest::HostRun;

const std::string kClasses = "Software\\Classes";
const std::string kClsid = "Software\\Classes\\CLSID\\{6FA144DC-ADDC-45EE-B5D5-7F8888F92C36}";
const std::string kAppId = "Software\\Classes\\AppID\\{0D7151F5-C244-4499-ABE6-11EA00C389B5}";
const char kProgId[] = "QivoCertActiveX.DapoCertInfo";

// CERTACTIVEX_MODULE must be set to the built library's path before these tests run.
std::string Module() { return std::getenv("CERTACTIVEX_MODULE"); }

// Builds the host's output for a call that returned text, so expected output can be joined in call
// order. An empty text still leaves its blank line between the two marks, which keeps it distinct
// from a null result, printed as "=== null" and the method's name.
std::string Answer(const std::string& method, const std::string& text) {
  return "=== answer " + method + "\n" + text + "\n=== end\n";
}

// A file that can't be opened or read gives an empty string, so a debug file that was never
// written counts as holding no messages.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns only standard output and drops the exit status; callers take an empty result as the sign
// that the command failed.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Gives each test its own files under root_ and drives the control through a host process. Install
// must come before Script, since the script finds the control by its registered name. Message
// boxes end up as text in debugFile_, where a test can count them.
class ControlHost : public comtest::RootFixture {
 protected:
  void SetUp() override {
    RootFixture::SetUp();
    debugFile_ = root_ + "/debug.txt";
  }
  HostRun Run(const std::vector<std::string>& args) {
    HostRun run = comtest::RunHost(args, {"TOKENSUITE_DEBUG_FILE=" + debugFile_});
    // A sanitizer report on standard error fails the test even when the host exits with 0.
    EXPECT_EQ(std::string::npos, run.err.find("Sanitizer")) << run.err;
    return run;
  }
  // A copy of the control in a folder of its own, registered, with keyinfo.conf beside it.
  std::string Install(const std::string& fileName, const std::string& keyinfo) {
    std::string folder = root_ + "/ctl";
    fs::create_directories(folder);
    std::string copy = folder + "/" + fileName;
    fs::copy_file(Module(), copy, fs::copy_options::overwrite_existing);
    std::ofstream(folder + "/keyinfo.conf", std::ios::binary) << keyinfo;
    EXPECT_EQ(0, Run({"register", copy}).exit);
    return copy;
  }
  // Runs a script of calls on one object; the page's safety check is on.
  HostRun Script(const std::string& lines) {
    std::string path = root_ + "/calls.txt";
    std::ofstream(path, std::ios::binary) << lines;
    return Run({"run", "--page", kProgId, path});
  }
  std::string debugFile_;
};

TEST_F(ControlHost, RegistrationWritesTheScriptsAndUnregistrationKeepsTheParents) {
  ASSERT_EQ(0, Run({"register", Module()}).exit);
  EXPECT_EQ(u"QivoCertActiveX", comtest::ReadText(HKEY_LOCAL_MACHINE, u"Software\\Classes\\AppID\\{0D7151F5-C244-4499-ABE6-11EA00C389B5}"));
  EXPECT_EQ(u"{0D7151F5-C244-4499-ABE6-11EA00C389B5}",
            comtest::ReadText(HKEY_LOCAL_MACHINE, u"Software\\Classes\\AppID\\QivoCertActiveX.DLL", u"AppID"));
  std::u16string clsid = u"Software\\Classes\\CLSID\\{6FA144DC-ADDC-45EE-B5D5-7F8888F92C36}";
  EXPECT_EQ(u"DapoCertInfo Class", comtest::ReadText(HKEY_LOCAL_MACHINE, clsid));
  EXPECT_EQ(u"Apartment", comtest::ReadText(HKEY_LOCAL_MACHINE, clsid + u"\\InprocServer32", u"ThreadingModel"));
  EXPECT_EQ(u"QivoCertActiveX.DapoCertInfo.1", comtest::ReadText(HKEY_LOCAL_MACHINE, clsid + u"\\ProgID"));
  EXPECT_EQ(u"{32360567-7CEB-4F08-BC6C-178BD488885F}", comtest::ReadText(HKEY_LOCAL_MACHINE, clsid + u"\\TypeLib"));
  EXPECT_EQ(u"QivoCertActiveX.DapoCertInfo.1",
            comtest::ReadText(HKEY_LOCAL_MACHINE, u"Software\\Classes\\QivoCertActiveX.DapoCertInfo\\CurVer"));
  std::set<std::string> keys = HiveKeys("HKEY_LOCAL_MACHINE");
  EXPECT_TRUE(keys.count(kClsid + "\\Programmable"));
  EXPECT_TRUE(keys.count(kClsid + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"));
  EXPECT_TRUE(keys.count(kClsid + "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"));
  EXPECT_TRUE(keys.count("Software\\Classes\\TypeLib\\{32360567-7CEB-4F08-BC6C-178BD488885F}\\1.0\\409\\win64"));

  HostRun list = Run({"list", kProgId});
  EXPECT_NE(std::string::npos, list.out.find("  25  Tarn_GetPlug"));
  EXPECT_NE(std::string::npos, list.out.find("\"得到key插拔事件的返回值\"")) << list.out;

  ASSERT_EQ(0, Run({"unregister", Module()}).exit);
  std::set<std::string> left = HiveKeys("HKEY_LOCAL_MACHINE");
  EXPECT_TRUE(left.count("Software\\Classes\\AppID"));
  EXPECT_TRUE(left.count("Software\\Classes\\CLSID"));
  // The ids are searched for as opening parts, so a leftover subkey at any depth is caught as
  // well.
  for (const auto& key : left) {
    EXPECT_EQ(std::string::npos, key.find("{6FA144DC")) << key;
    EXPECT_EQ(std::string::npos, key.find("{0D7151F5")) << key;
    EXPECT_EQ(std::string::npos, key.find("QivoCertActiveX")) << key;
  }
}

// The install line has to be the whole word: "USER" registers in the user's hive, while "users"
// and "user " with a trailing blank register for the machine.
TEST_F(ControlHost, InstallForTheUserOnlyWithTheWordUser) {
  ASSERT_EQ(0, Run({"install", Module(), "USER"}).exit);
  EXPECT_TRUE(HiveKeys("HKEY_CURRENT_USER").count(kClsid + "\\InprocServer32"));
  EXPECT_FALSE(HiveKeys("HKEY_LOCAL_MACHINE").count(kClsid));
  EXPECT_EQ(0, Run({"call", kProgId, "GetOCXVersion"}).exit);
  ASSERT_EQ(0, Run({"uninstall", Module(), "USER"}).exit);
  EXPECT_FALSE(HiveKeys("HKEY_CURRENT_USER").count(kClsid));
  for (const char* line : {"users", "user "}) {
    ASSERT_EQ(0, Run({"install", Module(), line}).exit);
    EXPECT_TRUE(HiveKeys("HKEY_LOCAL_MACHINE").count(kClsid + "\\InprocServer32")) << line;
    EXPECT_FALSE(HiveKeys("HKEY_CURRENT_USER").count(kClsid)) << line;
    // Without this the second round would find the first round's keys and pass on them.
    ASSERT_EQ(0, Run({"uninstall", Module(), line}).exit);
  }
}

// The one configured key type has interface type 1, and its answers are the same as those for the
// unknown name "nobody". The whole output is compared at once, so the expected blocks must follow
// the order of the calls.
TEST_F(ControlHost, MethodsWithoutKeyTypes) {
  Install("libQivoCertActiveX.so", "<KeyCount count=\"1\" >\n<KeyInfo_1 keyTypeName=\"csp\" interfaceType=\"1\" "
                                   "regeditCsp=\"\" state=\"1\" >\n");
  std::string calls =
      "GetOCXVersion\nGetTarnKeySerialNumber\nCloseTarnOxbryDev\nTarn_GetPlug\nOpenTarnOxbryDev\n"
      "GetProviders\nDelContainers csp\nRemoveBadCSP\nSetUserPin a b\nGetSystemInfo\nGetBrowserInfo\n"
      "ImportImageData csp 1 x\nReadImageData csp 1\nDeleteImageData csp 1\nGetCertInfo csp\nGetComputerIP\n"
      "Tarn_SetPlug #3\n"
      "GetKeyCertInfo \"\"\nGetKeyCertInfo \",,\"\nGetKeyCertInfo nobody\nGetKeyCount csp\nGetListContainer null\n"
      "VerifyUserPin nobody 1234\nVerifyUserPin csp 1234\nInitUserPin csp a b\nInitKeyUserPin csp s a b\n"
      "DelKeyContainers csp c\nDelNullContainers csp,nobody\n";
  HostRun run = Script(calls);
  ASSERT_EQ(0, run.exit) << run.err;
  std::string expected = Answer("GetOCXVersion", "1.0.1.58") + Answer("GetTarnKeySerialNumber", "") +
                         Answer("CloseTarnOxbryDev", "0") + Answer("Tarn_GetPlug", "0") +
                         Answer("OpenTarnOxbryDev", "0");
  // These methods return null and not an empty text, unlike GetTarnKeySerialNumber above. The list
  // keeps the order of the script.
  for (const char* empty : {"GetProviders", "DelContainers", "RemoveBadCSP", "SetUserPin", "GetSystemInfo",
                            "GetBrowserInfo", "ImportImageData", "ReadImageData", "DeleteImageData", "GetCertInfo",
                            "GetComputerIP"})
    expected += std::string("=== null ") + empty + "\n";
  expected += "=== done Tarn_SetPlug\n";
  expected += Answer("GetKeyCertInfo", "[]") + Answer("GetKeyCertInfo", "[]") + Answer("GetKeyCertInfo", "[]") +
              Answer("GetKeyCount", "[]") + Answer("GetListContainer", "[]") +
              Answer("VerifyUserPin", "{\"RetryCount\":\"0\",\"VerifyValue\":\"0\"}") +
              Answer("VerifyUserPin", "{\"RetryCount\":\"0\",\"VerifyValue\":\"0\"}") + Answer("InitUserPin", "0") +
              Answer("InitKeyUserPin", "0") + Answer("DelKeyContainers", "0") + Answer("DelNullContainers", "2");
  EXPECT_EQ(expected, run.out);
  // The configuration was found, so no box may appear; the next test covers the opposite case.
  EXPECT_EQ(0u, Count(ReadAll(debugFile_), "initialize config false!"));
}

TEST_F(ControlHost, OneBoxPerKeyTypeWhenNoConfigurationIsFound) {
  // A copy under another name finds no keyinfo.conf, neither beside it nor beside the registered path.
  Install("libOtherControl.so", "<KeyCount count=\"0\" >\n");
  HostRun run = Script("GetKeyCertInfo a,b,,c\nVerifyUserPin a 1\nGetKeyCertInfo \"\"\n");
  ASSERT_EQ(0, run.exit) << run.err;
  // One box for each name that isn't empty: "a,b,,c" makes three, VerifyUserPin adds the fourth,
  // and the empty list adds none.
  EXPECT_EQ(4u, Count(ReadAll(debugFile_), "MessageBox [] initialize config false!"));
}

TEST_F(ControlHost, CertificateExtensionByOid) {
  Install("libQivoCertActiveX.so", "");
  std::string dir = root_ + "/certs";
  fs::create_directories(dir);
  // Makes a self-signed certificate and returns its base64 body. The lines with dashes and the
  // line breaks are removed because a script holds one call per line and the certificate has to
  // fit in as a single argument. When openssl fails, the chain stops and the result is empty.
  auto make = [&](const std::string& name, const std::string& ext) {
    std::string cmd = "cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout " + name +
                      ".key -subj /CN=oid -days 2 " + ext + " -out " + name + ".pem 2>/dev/null && grep -v -- ----- " +
                      name + ".pem | tr -d '\\n'";
    return Shell(cmd);
  };
  std::string abc = make("abc", "-addext 1.2.3.4=ASN1:UTF8String:abc");
  std::string none = make("none", "");
  // 300 bytes are too many for DER's one-byte length form, which ends at 127, so the length is
  // written as 82 01 2C. This covers a path that "abc", with its length byte of 3, doesn't reach.
  std::string longValue(300, 'v');
  std::string big = make("big", "-addext 1.2.3.4=ASN1:UTF8String:" + longValue);
  ASSERT_FALSE(abc.empty());
  ASSERT_FALSE(big.empty());
  HostRun run = Script("GetCertInfoByOID " + abc + " 1.2.3.4\nGetCertInfoByOID " + none + " 1.2.3.4\n" +
                       "GetCertInfoByOID garbage 1.2.3.4\nGetCertInfoByOID null 1.2.3.4\nGetCertInfoByOID " + abc +
                       " null\nGetCertInfoByOID " + big + " 1.2.3.4\n");
  ASSERT_EQ(0, run.exit) << run.err;
  // A readable certificate without the extension gives null, while unreadable or null arguments
  // give an empty text.
  EXPECT_EQ(Answer("GetCertInfoByOID", "abc") + "=== null GetCertInfoByOID\n" + Answer("GetCertInfoByOID", "") +
                Answer("GetCertInfoByOID", "") + Answer("GetCertInfoByOID", "") + Answer("GetCertInfoByOID", longValue),
            run.out);
}

// The first interface that is up and running with a 6-byte address, as sysfs shows it.
std::string SysfsMac() {
  // The array ends with an entry whose name is null, and it has to be given back with
  // if_freenameindex. A skipped interface leaves mac empty, which keeps the loop going; the first
  // accepted one ends it.
  struct if_nameindex* names = if_nameindex();
  std::string mac;
  for (auto* n = names; n && n->if_name && mac.empty(); ++n) {
    std::string base = std::string("/sys/class/net/") + n->if_name;
    std::string address = ReadAll(base + "/address");
    unsigned flags = std::stoul(ReadAll(base + "/flags"), nullptr, 16);
    // An interface that is down may refuse this read; the text is then empty and counts as no
    // carrier.
    bool carrier = ReadAll(base + "/carrier").compare(0, 1, "1") == 0;
    if (!(flags & IFF_UP) || !carrier || (flags & IFF_LOOPBACK)) continue;
    // For an empty text find_last_not_of gives npos, and npos + 1 is 0, so the erase is harmless.
    // Six bytes are 12 digits and 5 colons, hence the length of 17 tested next.
    address.erase(address.find_last_not_of("\n") + 1);
    if (address.size() != 17) continue;
    for (char c : address)
      if (c != ':') mac += c;
  }
  if_freenameindex(names);
  return mac == "000000000000" ? "" : mac;
}

TEST_F(ControlHost, MacOfTheFirstUpAdapter) {
  Install("libQivoCertActiveX.so", "");
  HostRun run = Script("GetMac\n");
  ASSERT_EQ(0, run.exit) << run.err;
  EXPECT_EQ(Answer("GetMac", SysfsMac()), run.out);
}

TEST_F(ControlHost, HugeAndNullArguments) {
  Install("libQivoCertActiveX.so", "<KeyCount count=\"1\" >\n<KeyInfo_1 keyTypeName=\"csp\" interfaceType=\"1\" "
                                   "state=\"1\" >\n");
  std::string mib(1 << 20, 'k');
  std::string commas(10000, ',');
  // Repeats calls from the earlier test with a name of 1,048,576 letters, a list of 10,000 commas
  // and nulls. The last PIN is one character outside the basic plane: four bytes in UTF-8, two
  // units in UTF-16. The answers must match those for short arguments.
  HostRun run = Script("GetKeyCertInfo " + mib + "\nGetKeyCertInfo " + commas + "\nVerifyUserPin null null\n" +
                       "DelKeyContainers csp " + mib + "\nGetCertInfoByOID " + mib + " " + mib + "\n" +
                       "VerifyUserPin csp \"\xF0\x9F\x98\x80\"\nDelNullContainers " + commas + "\n");
  ASSERT_EQ(0, run.exit) << run.err;
  EXPECT_EQ(Answer("GetKeyCertInfo", "[]") + Answer("GetKeyCertInfo", "[]") +
                Answer("VerifyUserPin", "{\"RetryCount\":\"0\",\"VerifyValue\":\"0\"}") +
                Answer("DelKeyContainers", "0") + Answer("GetCertInfoByOID", "") +
                Answer("VerifyUserPin", "{\"RetryCount\":\"0\",\"VerifyValue\":\"0\"}") +
                Answer("DelNullContainers", "2"),
            run.out);
}

}  // namespace

// A PKCS#11 key type on a SoftHSM token in the test's own SOFTHSM2_CONF folder.
class ControlHostSoftHsm : public ControlHost {
 protected:
  // Does what Script does, with SOFTHSM2_CONF added to the host's environment. MakeToken has to
  // run first, as it sets conf_.
  HostRun RunWithTokens(const std::string& lines) {
    std::string path = root_ + "/calls.txt";
    std::ofstream(path, std::ios::binary) << lines;
    HostRun run = comtest::RunHost({"run", "--page", kProgId, path},
                                   {"TOKENSUITE_DEBUG_FILE=" + debugFile_, "SOFTHSM2_CONF=" + conf_});
    EXPECT_EQ(std::string::npos, run.err.find("Sanitizer")) << run.err;
    return run;
  }
  // The configuration file and the token folder must exist before softhsm2-util runs, since the
  // tool stores the token where the file points. The "#" in the label is there for the test of the
  // cut: "hsm#one" is reported as "hsm".
  void MakeToken() {
    conf_ = root_ + "/softhsm2.conf";
    fs::create_directories(root_ + "/tokens");
    std::ofstream(conf_) << "directories.tokendir = " << root_ << "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n";
    Shell("SOFTHSM2_CONF='" + conf_ + "' softhsm2-util --init-token --free --label 'hsm#one' --pin 1234 --so-pin "
          "87654321 >/dev/null");
  }
  std::string conf_;
};

TEST_F(ControlHostSoftHsm, TokenCountPinsAndNoContainerEntries) {
  MakeToken();
  Install("libQivoCertActiveX.so", "<KeyCount count=\"1\" >\n<KeyInfo_1 keyTypeName=\"hsm\" interfaceType=\"3\" "
                                   "keyDllName=\"/usr/lib/softhsm/libsofthsm2.so\" state=\"1\" >\n");
  // The order matters: the user PIN is checked, a wrong one is refused, then InitUserPin sets a
  // new one with the administrator's PIN, and the last call proves that the new PIN works.
  HostRun run = RunWithTokens("GetKeyCount hsm\nVerifyUserPin hsm 1234\nVerifyUserPin hsm 9999\nGetKeyCertInfo hsm\n"
                              "InitUserPin hsm 87654321 5555\nVerifyUserPin hsm 5555\n");
  ASSERT_EQ(0, run.exit) << run.err;
  // The slot print goes to standard output; the answers follow it. The label is cut at "#", and
  // SoftHSM's free slot comes after the token with blank texts.
  std::string answers;
  // Copies each block from its opening mark through its end mark, whose 8 characters include the
  // line break, and so leaves out the slot print.
  for (size_t at = run.out.find("=== answer"); at != std::string::npos; at = run.out.find("=== answer", at + 1))
    answers += run.out.substr(at, run.out.find("=== end\n", at) + 8 - at);
  std::string serial = Shell("SOFTHSM2_CONF='" + conf_ + "' softhsm2-util --show-slots | grep -m1 'Serial number:' | "
                             "awk '{print $3}' | tr -d '\\n'");
  ASSERT_EQ(16u, serial.size());
  // PKCS#11 holds the label in 32 characters and the serial number in 16, padded with blanks. The
  // free slot's fields are all padding and are reported at full width, not trimmed.
  std::string blanks = "{\"KeyName\":\"" + std::string(32, ' ') + "\",\"KeyType\":\"hsm\",\"UsbKeySerialNumber\":\"" +
                       std::string(16, ' ') + "\"}";
  // A refused PIN also reports a RetryCount of 0, so VerifyValue alone tells the two outcomes
  // apart. InitUserPin answers "1" here, where the key type without a token got "0".
  EXPECT_EQ(Answer("GetKeyCount", "[{\"KeyName\":\"hsm\",\"KeyType\":\"hsm\",\"UsbKeySerialNumber\":\"" + serial +
                                      "\"}," + blanks + "]") +
                Answer("VerifyUserPin", "{\"RetryCount\":\"0\",\"VerifyValue\":\"1\"}") +
                Answer("VerifyUserPin", "{\"RetryCount\":\"0\",\"VerifyValue\":\"0\"}") + Answer("GetKeyCertInfo", "[]") +
                Answer("InitUserPin", "1") + Answer("VerifyUserPin", "{\"RetryCount\":\"0\",\"VerifyValue\":\"1\"}"),
            answers);
}
