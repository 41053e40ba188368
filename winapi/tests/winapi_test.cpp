/*
 * Tests the certificate, adapter and file version exports, and the list of names the library
 * exports. The WinApiTest fixture points TOKENSUITE_ROOT at a temporary folder, in which tests
 * create certificates with openssl and modules with the MinGW tools. FakeAdapters takes the place
 * of the machine's adapter list where a test needs known addresses. The version tests call the
 * export and also read the resource through the platform's own functions, so that the text and the
 * data behind it are both checked.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/iphlpapi.h"
#include "platform/winver.h"
#include "winapi/TarnWinApi.h"

namespace {

// Set before main runs, so SUITE_BINARY_DIR has to be defined for the whole program, even when the
// one test that uses it is filtered out.
const std::string kBuild = std::getenv("SUITE_BINARY_DIR");

// A file that cannot be opened gives an empty vector, not an error.
std::vector<BYTE> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Returns the raw status of system; 0 means that the command, or a whole chain joined with &&,
// succeeded.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Owns a temporary folder per test, which holds both the generated files and the certificate
// stores.
class WinApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/winapi-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("TOKENSUITE_ROOT", (dir_ + "/root").c_str(), 1);
  }
  void TearDown() override {
    // Removes the table a test may have installed, so that MacOnThisMachine does not see fake
    // adapters.
    platform::SetAdapterTable(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // A self-signed certificate in PEM, DER and Base64 without header lines.
  void MakeCertificate(const std::string& name) {
    // A failed ASSERT leaves just this helper, and the calling test goes on. The key is written
    // without a passphrase so that openssl does not stop to ask for one.
    ASSERT_EQ(Shell("cd '" + dir_ + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout " + name + ".key -out " +
                    name + ".pem -subj /CN=" + name + " -days 30 2>/dev/null && openssl x509 -in " + name +
                    ".pem -outform DER -out " + name + ".der && openssl base64 -in " + name + ".der -out " + name +
                    ".b64"),
              0);
  }
  std::vector<BYTE> File(const std::string& name) { return ReadBytes(dir_ + "/" + name); }
  std::string dir_;
};

TEST_F(WinApiTest, RootCertificatesFromEveryForm) {
  MakeCertificate("one");
  MakeCertificate("two");
  // two.pem is named first, and the checks below expect it to be the bundle's first certificate.
  ASSERT_EQ(Shell("cd '" + dir_ + "' && openssl crl2pkcs7 -nocrl -certfile two.pem -certfile one.pem -outform DER -out bundle.p7b"), 0);
  auto der = File("one.der"), base64 = File("one.b64"), bundle = File("bundle.p7b"), other = File("two.der");

  EXPECT_FALSE(HasCert(der.data(), der.size()));
  // Saved from Base64 and then looked up from DER: both forms must decode to the same certificate.
  EXPECT_TRUE(SaveCert(base64.data(), base64.size()));
  EXPECT_TRUE(HasCert(der.data(), der.size()));
  EXPECT_TRUE(SaveCert(der.data(), der.size()));  // replaces
  // The other certificate must not match, so a lookup that accepts just anything in the store
  // would fail here.
  EXPECT_FALSE(HasCert(other.data(), other.size()));
  EXPECT_TRUE(SaveCert(bundle.data(), bundle.size()));  // the bundle's first certificate
  EXPECT_TRUE(HasCert(other.data(), other.size()));
  size_t files = 0;
  // Three saves leave two files: the second save of the first certificate replaced its entry, and
  // the bundle added the other one.
  for (auto& entry : std::filesystem::recursive_directory_iterator(dir_ + "/root/crypt/stores/CurrentUser/ROOT"))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);

  EXPECT_TRUE(DeleteCert(der.data(), der.size()));
  EXPECT_FALSE(HasCert(der.data(), der.size()));
  EXPECT_TRUE(DeleteCert(der.data(), der.size()));  // absent

  const BYTE junk[] = "not a certificate";
  // Without a certificate in the blob there is nothing to remove, so deletion succeeds where the
  // lookup and the save below fail.
  EXPECT_TRUE(DeleteCert(junk, sizeof junk));
  EXPECT_FALSE(HasCert(junk, sizeof junk));
  EXPECT_FALSE(SaveCert(junk, sizeof junk));
  // A null pointer is refused before its claimed length is used.
  EXPECT_FALSE(SaveCert(nullptr, 10));
}

TEST_F(WinApiTest, DeleteCertFailsWhenTheStoreCannotBeOpened) {
  MakeCertificate("one");
  auto der = File("one.der");
  std::filesystem::create_directories(dir_ + "/root/crypt");
  // A plain file at the place of the stores folder keeps the store from opening, whatever rights
  // the test runs with.
  std::ofstream(dir_ + "/root/crypt/stores") << "a file, not a folder of stores";
  // False here, although a certificate that is merely absent gives true: the store could not be
  // asked.
  EXPECT_FALSE(DeleteCert(der.data(), der.size()));
  EXPECT_FALSE(SaveCert(der.data(), der.size()));
  EXPECT_FALSE(HasCert(der.data(), der.size()));
}

// Answers each List call with the same records. GetMac asks for the adapters twice, and the size
// from the first answer has to fit the second.
class FakeAdapters : public platform::AdapterTable {
 public:
  explicit FakeAdapters(std::vector<platform::AdapterRecord> records) : records_(std::move(records)) {}
  bool List(std::vector<platform::AdapterRecord>* adapters) override {
    *adapters = records_;
    return true;
  }

 private:
  std::vector<platform::AdapterRecord> records_;
};

// Builds one record from readable values. A null ipv4 gives an adapter without an address.
platform::AdapterRecord Adapter(const char* name, std::vector<BYTE> mac, bool up, bool loopback, const char* ipv4) {
  platform::AdapterRecord record;
  record.name = name;
  record.physical = std::move(mac);
  record.up = up;
  record.loopback = loopback;
  if (ipv4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, ipv4, &address.sin_addr);
    record.ipv4.push_back(address);
  }
  return record;
}

TEST_F(WinApiTest, MacOfTheFirstUpAdapterLoopbackLast) {
  // The loopback adapter is up and listed first, and eth0 is down, so the expected answer is eth1:
  // the platform has to move the loopback behind the others.
  platform::SetAdapterTable(std::make_shared<FakeAdapters>(std::vector<platform::AdapterRecord>{
      Adapter("lo", {}, true, true, "127.0.0.1"), Adapter("eth0", {1, 2, 3, 4, 5, 6}, false, false, "10.0.0.9"),
      Adapter("eth1", {0x00, 0x1a, 0x2b, 0x3c, 0xAD, 0xFE}, true, false, "10.1.2.3")}));
  WCHAR mac[16];
  char ipv4[16];
  ASSERT_TRUE(GetMac(mac, ipv4, sizeof ipv4));
  // Leading zeros stay and the digits are lower case: 0x00 gives 00 and 0xAD gives ad.
  EXPECT_EQ(std::u16string(mac), u"001a2b3cadfe");
  EXPECT_STREQ(ipv4, "10.1.2.3");

  // With its one adapter down, the list is not empty but holds no candidate.
  platform::SetAdapterTable(std::make_shared<FakeAdapters>(
      std::vector<platform::AdapterRecord>{Adapter("eth0", {1, 2, 3, 4, 5, 6}, false, false, "10.0.0.9")}));
  // The fill makes a write visible: after the failure both buffers must still consist of #
  // characters.
  std::fill(std::begin(mac), std::end(mac), u'#');
  std::memset(ipv4, '#', sizeof ipv4);
  EXPECT_FALSE(GetMac(mac, ipv4, sizeof ipv4));
  EXPECT_EQ(std::u16string(mac, 16), std::u16string(16, u'#'));
  EXPECT_EQ(std::string(ipv4, 16), std::string(16, '#'));
  EXPECT_FALSE(GetMac(nullptr, ipv4, sizeof ipv4));
  // A size of 0 is refused even though the pointers are valid.
  EXPECT_FALSE(GetMac(mac, ipv4, 0));
}

// Uses the real adapter list, so the machine needs an adapter that is up and has an IPv4 address.
// The values are unknown here, which is why just their form is checked.
TEST_F(WinApiTest, MacOnThisMachine) {
  WCHAR mac[16] = {};
  char ipv4[16] = {};
  ASSERT_TRUE(GetMac(mac, ipv4, sizeof ipv4));
  std::u16string text = mac;
  EXPECT_EQ(text.size(), 12u);
  EXPECT_EQ(text.find_first_not_of(u"0123456789abcdef"), std::u16string::npos);
  in_addr parsed{};
  EXPECT_EQ(inet_pton(AF_INET, ipv4, &parsed), 1) << ipv4;
}

// Widens byte by byte, which is right for ASCII text such as the paths used here.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The version resource of a file, read as a host reads it.
std::vector<BYTE> VersionResourceOf(const std::string& path) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(Wide(path).c_str(), &handle);
  std::vector<BYTE> resource(size);
  // An empty result stands for both kinds of failure, no size and no data, so callers test with
  // empty().
  if (size == 0 || !GetFileVersionInfoW(Wide(path).c_str(), handle, size, resource.data())) resource.clear();
  return resource;
}

// The text value of a version block; "<none>" when the block is absent.
std::u16string VersionText(const std::vector<BYTE>& resource, const std::u16string& block) {
  LPVOID value = nullptr;
  UINT length = 0;
  // For a text value the length counts characters with the terminator. An empty text therefore has
  // length 1 and gives an empty string, while length 0 is treated as absent.
  if (!VerQueryValueW(resource.data(), block.c_str(), &value, &length) || length == 0) return u"<none>";
  const auto* text = static_cast<const char16_t*>(value);
  return std::u16string(text, length - 1);
}

struct VersionEntry {
  std::string file;
  std::u16string version;
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};

TEST(WinApiVersions, EachDeliverableAnswersItsOwnVersion) {
  const VersionEntry entries[] = {
      {QIVOCERTACTIVEX_PATH,
       u"1.0.1.58",
       {{u"FileDescription", u"数字证书在线业务"},
        {u"ProductName", u"GetKeyInfo"},
        {u"InternalName", u"QivoCertActiveX.dll"},
        {u"OriginalFilename", u"QivoCertActiveX.dll"},
        {u"MIMEType", u"appliaction/QivoCertActiveX-plugin"},
        {u"FileVersion", u"1.0.1.58"},
        {u"ProductVersion", u"1.0.1.58"}}},
      {SIGNBENCHCOM_PATH, u"1.0.1.18", {{u"FileVersion", u"1.0.1.18"}, {u"ProductName", u"<none>"}}},
  };
  // The export is checked first, then the entries of the resource it reads from.
  for (const VersionEntry& entry : entries) {
    SCOPED_TRACE(entry.file);
    WCHAR buffer[24] = {};
    ASSERT_TRUE(GetFileVersion(Wide(entry.file).c_str(), buffer));
    EXPECT_EQ(std::u16string(buffer), entry.version);
    std::vector<BYTE> resource = VersionResourceOf(entry.file);
    ASSERT_FALSE(resource.empty());
    for (const auto& [name, value] : entry.strings)
      EXPECT_EQ(VersionText(resource, u"\\StringFileInfo\\080404b0\\" + name), value) << std::string(name.begin(), name.end());
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(resource.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileType, 2u);  // a DLL
    // Compares the upper half of both versions, which holds the first two numbers.
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    LPVOID translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(resource.data(), u"\\VarFileInfo\\Translation", &translation, &length));
    ASSERT_EQ(length, 4u);
    // Two little-endian words, 0x0804 and 0x04b0. Together they form the block name 080404b0 under
    // which the texts were looked up above.
    EXPECT_EQ(std::memcmp(translation, "\x04\x08\xb0\x04", 4), 0);
  }
}

TEST_F(WinApiTest, DamagedModulesHaveNoVersion) {
  std::vector<BYTE> module = ReadBytes(QIVOCERTACTIVEX_PATH);
  const char16_t kKey[] = u"VS_VERSION_INFO";
  // Searches for the key as UTF-16 bytes with its terminator, 32 bytes in all, to find the version
  // block inside the module.
  auto key = std::search(module.begin(), module.end(), reinterpret_cast<const BYTE*>(kKey),
                         reinterpret_cast<const BYTE*>(kKey) + sizeof kKey);
  ASSERT_NE(key, module.end());
  // Three 16-bit words stand before the key, the first of them the length of the block, so the
  // block starts 6 bytes earlier.
  size_t resource = static_cast<size_t>(key - module.begin()) - 6;
  struct Damage {
    const char* name;
    std::vector<BYTE> bytes;
  };
  // The last two entries start as full copies and are changed below by index, so their position in
  // this list matters.
  std::vector<Damage> damages = {{"header only", {module.begin(), module.begin() + 64}},
                                 {"section table cut off", {module.begin(), module.begin() + module.size() / 2}},
                                 {"resource longer than its section", module},
                                 {"resource shorter than its header", module}};
  // Sets the length word to 0xFFFF, 65535 bytes, more than the section holds.
  damages[2].bytes[resource] = 0xFF;
  damages[2].bytes[resource + 1] = 0xFF;
  // Sets the length word to 4, less than the 6 bytes of the three words that open the block.
  damages[3].bytes[resource] = 4;
  damages[3].bytes[resource + 1] = 0;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    std::string path = dir_ + "/damaged.so";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is read. The next round overwrites it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(damage.bytes.data()),
                                                static_cast<std::streamsize>(damage.bytes.size()));
    WCHAR buffer[24];
    EXPECT_FALSE(GetFileVersion(Wide(path).c_str(), buffer));
  }
}

TEST_F(WinApiTest, FileVersionFromAPortableExecutable) {
  // File and product version differ on purpose, so mixing them up would show in the result.
  std::ofstream(dir_ + "/version.rc")
      << "1 VERSIONINFO\nFILEVERSION 1,2,3,4\nPRODUCTVERSION 5,6,7,8\nBEGIN\n"
         "BLOCK \"StringFileInfo\"\nBEGIN\nBLOCK \"080404b0\"\nBEGIN\nVALUE \"ProductName\", \"Made by windres\"\n"
         "VALUE \"Comments\", \"\"\nEND\nEND\n"
         "BLOCK \"VarFileInfo\"\nBEGIN\nVALUE \"Translation\", 0x804, 1200\nEND\nEND\n";
  // Links a DLL that holds nothing but the resource; entry address 0 spares it any startup code.
  // The MinGW tools have to be installed for this test.
  ASSERT_EQ(Shell("cd '" + dir_ + "' && x86_64-w64-mingw32-windres --preprocessor=cpp version.rc -O coff -o version.o && "
                  "x86_64-w64-mingw32-ld --dll -e 0 -o version.dll version.o"),
            0);
  std::u16string path;
  for (char c : dir_ + "/version.dll") path += static_cast<char16_t>(c);
  WCHAR buffer[24];
  ASSERT_TRUE(GetFileVersion(path.c_str(), buffer));
  EXPECT_EQ(std::u16string(buffer), u"1.2.3.4");
  // The string tree as the resource compiler lays it out.
  std::vector<BYTE> resource = VersionResourceOf(dir_ + "/version.dll");
  // Asks with other upper and lower case than the resource uses, since block names are matched
  // without regard to case.
  EXPECT_EQ(VersionText(resource, u"\\StringFileInfo\\080404B0\\productname"), u"Made by windres");
  EXPECT_EQ(VersionText(resource, u"\\StringFileInfo\\080404b0\\Missing"), u"<none>");
  // The entry exists, but not under this language block, and the lookup must not fall back to
  // another one.
  EXPECT_EQ(VersionText(resource, u"\\StringFileInfo\\040904b0\\ProductName"), u"<none>");
  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(resource.data(), u"\\VarFileInfo\\Translation", &value, &length));
  // One pair of language and code page, two bytes each.
  EXPECT_EQ(length, 4u);

  std::ofstream(dir_ + "/plain.txt") << "text";
  std::u16string elf = u"/bin/sh", text;
  for (char c : dir_ + "/plain.txt") text += static_cast<char16_t>(c);
  // Three ways to have no version: a system program without the resource, a file that is no
  // module, and a path that does not exist.
  EXPECT_FALSE(GetFileVersion(elf.c_str(), buffer));
  EXPECT_FALSE(GetFileVersion(text.c_str(), buffer));
  EXPECT_FALSE(GetFileVersion(u"/nonexistent", buffer));
}

// Compares complete sets, so a helper that becomes visible by accident fails the test just as a
// missing export does.
TEST(WinApiExports, OnlyTheHelperFunctions) {
  // nm lists the dynamic symbols the library defines, and awk keeps the names of type T, its
  // global functions.
  FILE* pipe = popen(("nm -D --defined-only '" + kBuild + "/winapi/libTarn_WinApi.so' | awk '$2 == \"T\" {print $3}'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[256];
  while (fgets(line, sizeof line, pipe)) names.insert(std::string(line, strcspn(line, "\n")));
  pclose(pipe);
  EXPECT_EQ(names, (std::set<std::string>{"DeleteCert", "DeleteTask", "GetFileVersion", "GetMac", "GetTaskProgramPath",
                                          "HasCert", "NewTask", "SaveCert"}));
}

}  // namespace
