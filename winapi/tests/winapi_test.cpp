#include <arpa/inet.h>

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
#include "winapi/TarnWinApi.h"

namespace {

const std::string kBuild = std::getenv("SUITE_BINARY_DIR");

std::vector<BYTE> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

class WinApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/winapi-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("TOKENSUITE_ROOT", (dir_ + "/root").c_str(), 1);
  }
  void TearDown() override {
    platform::SetAdapterTable(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // A self-signed certificate in PEM, DER and Base64 without header lines.
  void MakeCertificate(const std::string& name) {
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
  ASSERT_EQ(Shell("cd '" + dir_ + "' && openssl crl2pkcs7 -nocrl -certfile two.pem -certfile one.pem -outform DER -out bundle.p7b"), 0);
  auto der = File("one.der"), base64 = File("one.b64"), bundle = File("bundle.p7b"), other = File("two.der");

  EXPECT_FALSE(HasCert(der.data(), der.size()));
  EXPECT_TRUE(SaveCert(base64.data(), base64.size()));
  EXPECT_TRUE(HasCert(der.data(), der.size()));
  EXPECT_TRUE(SaveCert(der.data(), der.size()));  // replaces
  EXPECT_FALSE(HasCert(other.data(), other.size()));
  EXPECT_TRUE(SaveCert(bundle.data(), bundle.size()));  // the bundle's first certificate
  EXPECT_TRUE(HasCert(other.data(), other.size()));
  size_t files = 0;
  for (auto& entry : std::filesystem::recursive_directory_iterator(dir_ + "/root/crypt/stores/CurrentUser/ROOT"))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);

  EXPECT_TRUE(DeleteCert(der.data(), der.size()));
  EXPECT_FALSE(HasCert(der.data(), der.size()));
  EXPECT_TRUE(DeleteCert(der.data(), der.size()));  // absent

  const BYTE junk[] = "not a certificate";
  EXPECT_TRUE(DeleteCert(junk, sizeof junk));
  EXPECT_FALSE(HasCert(junk, sizeof junk));
  EXPECT_FALSE(SaveCert(junk, sizeof junk));
  EXPECT_FALSE(SaveCert(nullptr, 10));
}

TEST_F(WinApiTest, DeleteCertFailsWhenTheStoreCannotBeOpened) {
  MakeCertificate("one");
  auto der = File("one.der");
  std::filesystem::create_directories(dir_ + "/root/crypt");
  std::ofstream(dir_ + "/root/crypt/stores") << "a file, not a folder of stores";
  EXPECT_FALSE(DeleteCert(der.data(), der.size()));
  EXPECT_FALSE(SaveCert(der.data(), der.size()));
  EXPECT_FALSE(HasCert(der.data(), der.size()));
}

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
  platform::SetAdapterTable(std::make_shared<FakeAdapters>(std::vector<platform::AdapterRecord>{
      Adapter("lo", {}, true, true, "127.0.0.1"), Adapter("eth0", {1, 2, 3, 4, 5, 6}, false, false, "10.0.0.9"),
      Adapter("eth1", {0x00, 0x1a, 0x2b, 0x3c, 0xAD, 0xFE}, true, false, "10.1.2.3")}));
  WCHAR mac[16];
  char ipv4[16];
  ASSERT_TRUE(GetMac(mac, ipv4, sizeof ipv4));
  EXPECT_EQ(std::u16string(mac), u"001a2b3cadfe");
  EXPECT_STREQ(ipv4, "10.1.2.3");

  platform::SetAdapterTable(std::make_shared<FakeAdapters>(
      std::vector<platform::AdapterRecord>{Adapter("eth0", {1, 2, 3, 4, 5, 6}, false, false, "10.0.0.9")}));
  std::fill(std::begin(mac), std::end(mac), u'#');
  std::memset(ipv4, '#', sizeof ipv4);
  EXPECT_FALSE(GetMac(mac, ipv4, sizeof ipv4));
  EXPECT_EQ(std::u16string(mac, 16), std::u16string(16, u'#'));
  EXPECT_EQ(std::string(ipv4, 16), std::string(16, '#'));
  EXPECT_FALSE(GetMac(nullptr, ipv4, sizeof ipv4));
  EXPECT_FALSE(GetMac(mac, ipv4, 0));
}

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

TEST_F(WinApiTest, FileVersionFromAPortableExecutable) {
  std::ofstream(dir_ + "/version.rc") << "1 VERSIONINFO\nFILEVERSION 1,2,3,4\nPRODUCTVERSION 5,6,7,8\nBEGIN\nEND\n";
  ASSERT_EQ(Shell("cd '" + dir_ + "' && x86_64-w64-mingw32-windres --preprocessor=cpp version.rc -O coff -o version.o && "
                  "x86_64-w64-mingw32-ld --dll -e 0 -o version.dll version.o"),
            0);
  std::u16string path;
  for (char c : dir_ + "/version.dll") path += static_cast<char16_t>(c);
  WCHAR buffer[24];
  ASSERT_TRUE(GetFileVersion(path.c_str(), buffer));
  EXPECT_EQ(std::u16string(buffer), u"1.2.3.4");

  std::ofstream(dir_ + "/plain.txt") << "text";
  std::u16string elf = u"/bin/sh", text;
  for (char c : dir_ + "/plain.txt") text += static_cast<char16_t>(c);
  EXPECT_FALSE(GetFileVersion(elf.c_str(), buffer));
  EXPECT_FALSE(GetFileVersion(text.c_str(), buffer));
  EXPECT_FALSE(GetFileVersion(u"/nonexistent", buffer));
}

TEST(WinApiExports, OnlyTheHelperFunctions) {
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
