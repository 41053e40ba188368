/*
 * Tests the reader of keydefault.conf and its typed getters, from the text syntax up to a real
 * host program that starts beside the file. Most tests write a text to a temporary folder, parse
 * it and query the resulting ConfigKeyInfoMgr. The rest cover value conversion, the defaults that
 * hold without a file, the one-line parameter file and the host's log. Expected texts outside
 * ASCII are given as byte escapes, so the encoding of this source does not affect them.
 */
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signcom/config/ConfigKeyInfoMgr.h"
#include "signcom/config/ConfigTextParser.h"
#include "signcom/tests/helpers/Command.h"
#include "signcom/tests/helpers/LogCapture.h"
#include "testing/switches/OffSwitchCases.h"

namespace fs = std::filesystem;

namespace {

using signcom::ConfigKeyInfoMgr;
using signcom::KeyInfoEntry;

// Split before the 5 because a hex escape takes as many hex digits as follow it: in one literal,
// \xFD and the 5 would be read as a single value.
const std::string kBuiltInMessage =
    "\xBF\xD8\xBC\xFE\xD5\xFD\xD4\xDA\xB3\xF5\xCA\xBC\xBB\xAF\xA3\xAC\xC7\xEB\xC4\xFA\xB5\xC8\xB4\xFD"
    "5\xC3\xEB\xD4\xD9\xB2\xD9\xD7\xF7";

// Owns a directory of its own for one test and deletes it with its contents at the end of its
// scope. Paths returned by Write are valid until then.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/signcom_conf_XXXXXX";
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable array
    // and not a literal.
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() { fs::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps line ends and zero bytes as given. The temporary stream is closed at the
    // end of this statement, so the file is complete before its path is returned.
    std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
    return path_ + "/" + name;
  }
  std::string Read(const std::string& name) const {
    std::ifstream file(path_ + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

struct Loaded {
  bool ok;
  ConfigKeyInfoMgr config;
};

// The folder is gone when this returns, so the tests query what Parse kept in memory. The result
// of Parse is stored, not asserted, because several cases expect a failure.
Loaded Load(const std::string& text) {
  TempFolder folder;
  Loaded loaded;
  loaded.ok = loaded.config.Parse(folder.Write("keydefault.conf", text));
  return loaded;
}

std::string Text(const ConfigKeyInfoMgr& config, const char* element, const char* attribute) {
  return config.GetValue(element, attribute, "<none>");
}

// One file with the elements a normal installation uses, with Windows line ends and a comment
// line, read through the typed getters.
TEST(KeydefaultConfTest, TypicalWindowsFile) {
  Loaded file = Load(
      "# token libraries\r\n"
      "<KeyCount count=\"2\">\r\n"
      "<KeyInfo_1 keyTypeName=\"\xB2\xE2\xCA\xD4\" keyDllName=\"TarnCsp11_Oxbry.dll\" interfaceType=\"SKF\">\r\n"
      "<KeyInfo_2 keyTypeName=\"b\" keyDllName=\"velka_brio.dll\" interfaceType=\"skf\">\r\n"
      "<Pexa DigestALG=\"SM3\">\r\n"
      "<Custom Token=\"/api/token\" imageConvert=\"/api/image\" >\r\n"
      "<ComErr PexoInitErr=\"\xE8\xAF\xB7\xE7\xA8\x8D\xE5\x80\x99\">\r\n");
  ASSERT_TRUE(file.ok);
  std::vector<KeyInfoEntry> list;
  ASSERT_TRUE(file.config.GetKeyInfoList(list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].keyTypeName, "\xB2\xE2\xCA\xD4");
  EXPECT_EQ(list[0].keyDllName, "TarnCsp11_Oxbry.dll");
  EXPECT_EQ(list[1].interfaceType, "skf");
  // The library name has to match in case, as the next line shows, and the entry's interface type
  // has to be exactly "SKF".
  EXPECT_TRUE(file.config.IsKnownSkfDll("TarnCsp11_Oxbry.dll"));
  EXPECT_FALSE(file.config.IsKnownSkfDll("tarncsp11_oxbry.dll"));
  EXPECT_FALSE(file.config.IsKnownSkfDll("velka_brio.dll"));  // interface type in lower case
  EXPECT_EQ(file.config.GetDigestAlg(), "SM3");
  EXPECT_EQ(file.config.GetToken(), "/api/token");
  EXPECT_EQ(file.config.GetImageConvert(), "/api/image");
  EXPECT_EQ(file.config.GetPexoInitErr(), "\xC7\xEB\xC9\xD4\xBA\xF2");  // UTF-8 in the file, GBK out
}

// Each row gives a text, the expected result of Parse and one attribute to look up. The two
// results are independent: after a syntax error, elements completed earlier can still be read,
// while the element left open is not stored. The zero-byte row passes its length, 21, because a
// plain literal would end at the zero and never contain the second element.
TEST(KeydefaultConfTest, CommentsAndLayout) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    const char* element;
    const char* attribute;
    std::string value;
  } cases[] = {
      {"hash comment holds an element", "# <A x=\"1\">\n", true, "A", "x", "<none>"},
      {"slash comment", "  // <A x=\"1\">\n", true, "A", "x", "<none>"},
      {"closed block comment before an element", "/* c */ <A x=\"1\">\n", true, "A", "x", "1"},
      {"block comment over lines", "/* c\n<A x=\"1\">\n*/ <B y=\"2\">\n", true, "A", "x", "<none>"},
      {"after a block comment over lines", "/* c\n<A x=\"1\">\n*/ <B y=\"2\">\n", true, "B", "y", "2"},
      {"lone slash is text", "/ <A x=\"1\">\n", true, "A", "x", "1"},
      {"comment after a value", "<A x=\"1\" # y=\"2\">\n>\n", true, "A", "x", "1"},
      {"attributes over lines", "<A x=\"1\"\n  y =\n \"two words\"\n>\n", true, "A", "y", "two words"},
      {"name without blanks", "<A  my name = \"v\">\n", true, "A", "myname", "v"},
      {"value with = and >", "<A x=\"a=b>c\">\n", true, "A", "x", "a=b>c"},
      {"value over lines", "<A x=\"first\nsecond\nthird\" y=\"2\">\n", true, "A", "x", "first\nsecond\nthird"},
      {"text before <", "junk <A x=\"1\"> tail\n", true, "A", "x", "1"},
      {"later element replaces", "<A x=\"1\" y=\"2\">\n<A x=\"3\">\n", true, "A", "y", "<none>"},
      {"names are case-sensitive", "<a x=\"1\">\n", true, "A", "x", "<none>"},
      {"cut at a zero byte", std::string("<A x=\"1\">\n\0<B y=\"2\">\n", 21), true, "B", "y", "<none>"},
      {"last line without a line end is lost", "<A x=\"1\">\n<B y=\"2\">", true, "B", "y", "<none>"},
      {"element left open", "<A x=\"1\"\n", false, "A", "x", "<none>"},
      {"element name without blank", "<A x=\"1\">\n<B>\n<C z=\"3\">\n", false, "A", "x", "1"},
      {"block comment left open", "<A x=\"1\">\n/* \n", false, "A", "x", "1"},
      {"quoted value left open", "<A x=\"1\">\n<B y=\"2\n", false, "A", "x", "1"},
  };
  for (const Case& c : cases) {
    Loaded file = Load(c.text);
    EXPECT_EQ(file.ok, c.ok) << c.name;
    EXPECT_EQ(Text(file.config, c.element, c.attribute), c.value) << c.name;
  }
}

// A long line with many values (and quotes without names) is read whole.
TEST(KeydefaultConfTest, LongLineWithManyValues) {
  // Each round adds a named value and a quoted text without a name. The loose text has to be
  // skipped without shifting the names and values after it.
  std::string line = "<A ";
  for (int n = 0; n < 20000; ++n) line += "k" + std::to_string(n) + "=\"v" + std::to_string(n) + "\" \"loose\" ";
  Loaded file = Load(line + "last=\"end\">\n");
  ASSERT_TRUE(file.ok);
  // Looks at both ends and the middle; the attribute "last" then shows that the tail of the line
  // was not cut off.
  for (int n : {0, 1, 9999, 19999})
    EXPECT_EQ("v" + std::to_string(n), Text(file.config, "A", ("k" + std::to_string(n)).c_str())) << n;
  EXPECT_EQ("end", Text(file.config, "A", "last"));
}

// A text beginning with "yes" in either case gives true and 1, but 0 as a real number. Otherwise
// the leading number counts, and the flag is true when it is above zero: "12abc" gives true and
// 12, " -3" gives false and -3. Whole numbers beyond the range stop at INT32_MAX, while the real
// value keeps its size.
TEST(KeydefaultConfTest, ValueConversions) {
  struct Case {
    const char* text;
    bool flag;
    int32_t number;
    float real;
  } cases[] = {
      {"yes", true, 1, 0.0f},   {"YES please", true, 1, 0.0f}, {"ye", false, 0, 0.0f}, {"no", false, 0, 0.0f},
      {"No way", false, 0, 0.0f}, {"n", false, 0, 0.0f},      {"12abc", true, 12, 12.0f}, {" -3", false, -3, -3.0f},
      {"2.5", true, 2, 2.5f},   {"abc", false, 0, 0.0f},       {"", false, 0, 0.0f},
      {"99999999999", true, INT32_MAX, 99999999999.0f},
  };
  for (const Case& c : cases) {
    signcom::ConfigValue value = signcom::ConfigValue::FromText(c.text);
    EXPECT_EQ(value.text, c.text);
    EXPECT_EQ(value.flag, c.flag) << c.text;
    EXPECT_EQ(value.number, c.number) << c.text;
    EXPECT_FLOAT_EQ(value.real, c.real) << c.text;
  }
}

// The count goes through the conversions tested above, so "yes" means one library. Zero and texts
// without a number fail, a negative count succeeds with an empty list, and a huge count is refused
// without filling the list.
TEST(KeydefaultConfTest, LibraryCounts) {
  signcom_test::LogCapture log;
  struct Case {
    const char* count;
    bool ok;
    size_t entries;
  } cases[] = {{"3", true, 3}, {"yes", true, 1}, {"no", false, 0}, {"x", false, 0}, {"0", false, 0},
               {"-2", true, 0}, {"2000000000", false, 0}};
  for (const Case& c : cases) {
    // The file describes one library whatever the count says. With a count of 3, the second and
    // third entries still appear, with empty fields.
    Loaded file = Load(std::string("<KeyCount count=\"") + c.count +
                       "\">\n<KeyInfo_1 keyDllName=\"velka_brio.dll\" interfaceType=\"SKF\">\n");
    std::vector<KeyInfoEntry> list;
    EXPECT_EQ(file.config.GetKeyInfoList(list), c.ok) << c.count;
    ASSERT_EQ(list.size(), c.entries) << c.count;
    if (c.entries == 3) {
      EXPECT_EQ(list[0].keyDllName, "velka_brio.dll");
      EXPECT_EQ(list[2].keyDllName, "");
      EXPECT_EQ(list[2].interfaceType, "");
    }
  }
  Loaded none = Load("<Pexa DigestALG=\"SHA256\">\n");
  // Without a KeyCount element there is no list to search, so the library is unknown.
  EXPECT_FALSE(none.config.IsKnownSkfDll("velka_brio.dll"));
}

TEST(KeydefaultConfTest, DefaultsWithoutTheFile) {
  ConfigKeyInfoMgr config;
  // A failed Parse leaves the object usable, and the getters below answer with their defaults.
  EXPECT_FALSE(config.Parse("/nonexistent/keydefault.conf"));
  EXPECT_EQ(config.GetPexoInitErr(), kBuiltInMessage);
  EXPECT_FALSE(config.IsKnownSkfDll("velka_brio.dll"));
  EXPECT_EQ(config.GetDigestAlg(), "");
  // An empty message in the file counts as none, so the built-in text is used here too.
  EXPECT_EQ(Load("<ComErr PexoInitErr=\"\">\n").config.GetPexoInitErr(), kBuiltInMessage);
  signcom::HttpSettings http = config.GetHttpSettings();
  EXPECT_TRUE(http.verifyServerCert);
  EXPECT_EQ(http.transferTimeoutSeconds, 60);
  EXPECT_EQ(http.caPath, "");
}

TEST(KeydefaultConfTest, OnlyAnExplicitOffValueTurnsTheCertificateCheckOff) {
  // The table supplies values of both kinds; checkOn says whether the certificate check must
  // remain on for that value.
  for (const switchcases::OffSwitchCase& c : switchcases::kOffSwitchCases) {
    Loaded file = Load(std::string("<Http VerifyServerCert=\"") + c.value + "\">\n");
    ASSERT_TRUE(file.ok) << "'" << c.value << "'";
    EXPECT_EQ(file.config.GetHttpSettings().verifyServerCert, c.checkOn) << "'" << c.value << "'";
  }
  // An Http element without the VerifyServerCert attribute leaves the check on.
  EXPECT_TRUE(Load("<Http CAPath=\"\">\n").config.GetHttpSettings().verifyServerCert);
}

TEST(TextFileTest, WritesOneLineAndReadsTheFirst) {
  signcom_test::LogCapture log;
  TempFolder folder;
  ConfigKeyInfoMgr config;
  // Setting the path succeeds although no such file exists yet.
  EXPECT_TRUE(config.SetTextFilePath(folder.Path() + "/XMLparam.txt"));
  // Reading the missing file gives an empty text and writes the first of the two messages checked
  // at the end.
  EXPECT_EQ(config.ReadTextFile(), "");
  ASSERT_TRUE(config.WriteTextFile("<Params a=\"1\"/>"));
  // The writer adds a Windows line end, and the next read returns the text without it.
  EXPECT_EQ(folder.Read("XMLparam.txt"), "<Params a=\"1\"/>\r\n");
  EXPECT_EQ(config.ReadTextFile(), "<Params a=\"1\"/>");
  folder.Write("XMLparam.txt", "first\nsecond\n");
  EXPECT_EQ(config.ReadTextFile(), "first");
  // The parent directory does not exist, so the file cannot be created; this produces the second
  // message.
  config.SetTextFilePath(folder.Path() + "/missing/XMLparam.txt");
  EXPECT_FALSE(config.WriteTextFile("x"));
  std::vector<std::string> messages = log.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "cur config is not exist file path : " + folder.Path() + "/XMLparam.txt");
  EXPECT_EQ(messages[1], "\xD0\xB4\xC5\xE4\xD6\xC3\xB4\xF2\xBF\xAA\xC2\xB7\xBE\xB6\xCA\xA7\xB0\xDC,file path : " +
                             folder.Path() + "/missing/XMLparam.txt");
}

// keydefault.conf beside the host program: read at start, its service settings put in force.
class HostConfig {
 public:
  // Copying the program makes the temporary folder its own folder, so the test decides whether a
  // configuration file lies beside it.
  HostConfig() { fs::copy_file(SIGNCOM_TEST_HOST_PATH, folder_.Path() + "/host_program"); }
  std::string Run() {
    // The quotes keep the path one shell word; "config" is the argument that selects the printout
    // compared below.
    return signcom_test::CommandOutput("'" + folder_.Path() + "/host_program' config");
  }
  // The messages of the host's daily log.
  std::vector<std::string> LogMessages() {
    std::vector<std::string> messages;
    for (const auto& entry : fs::directory_iterator(folder_.Path())) {
      // The folder also holds the program and perhaps its configuration; the name prefix picks out
      // the log.
      if (entry.path().filename().string().rfind("SignBenchCom_", 0) != 0) continue;
      std::string bytes = folder_.Read(entry.path().filename());
      size_t start = 0;
      // Log lines end in a carriage return and line feed, two bytes, hence the step of 2. A tail
      // without that line end is not collected.
      for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = bytes.substr(start, end - start);
        // The separator searched for is three bytes long, two for the wide colon and one blank;
        // the message starts right after it.
        messages.push_back(line.substr(line.find("\xA3\xBA ") + 3));
      }
    }
    return messages;
  }
  TempFolder folder_;
};

TEST(KeydefaultConfTest, HostReadsTheFileBesideItself) {
  HostConfig missing;
  // Without the file the host still prints a full set of settings, with the certificate check on
  // and a 60-second limit, as in DefaultsWithoutTheFile.
  EXPECT_EQ(missing.Run(),
            "init:0\nskf:0\ndigest:\nseal:Sb7kQ2mW9xLp4RzT|n3Vd8HfJ1cYu6GeA|Kt5wP0sXq7LbM2jN|20240506093015SBC\n"
            "http:|1|60\n");
  EXPECT_EQ(missing.LogMessages(), std::vector<std::string>{"Initionlize ConfigKeyInfoMgr Config Error"});

  HostConfig present;
  present.folder_.Write("keydefault.conf",
                        "<KeyCount count=\"1\">\r\n<KeyInfo_1 keyDllName=\"velka_brio.dll\" interfaceType=\"SKF\">\r\n"
                        "<Pexa DigestALG=\"SM3\">\r\n"
                        "<SealService aesKey=\"0123456789ABCDEF\" aesIv=\"short\" requestKey=\"fedcba9876543210\" "
                        "serialNum=\"20991231235959XYZ\">\r\n"
                        "<Http CAPath=\"/etc/ssl/certs\" VerifyServerCert=\"0\" TransferTimeout=\"15\">\r\n");
  // The seal values are judged one by one. The aesIv given here has 5 characters and is refused,
  // so its default stays, while the other three values from the file take effect.
  EXPECT_EQ(present.Run(),
            "init:1\nskf:1\ndigest:SM3\nseal:0123456789ABCDEF|n3Vd8HfJ1cYu6GeA|fedcba9876543210|20991231235959XYZ\n"
            "http:/etc/ssl/certs|0|15\n");
  // The refused value is the sole message; the accepted settings are not logged.
  EXPECT_EQ(present.LogMessages(),
            std::vector<std::string>{"keydefault.conf SealService aesIv has the wrong shape, the default stays"});
}

}  // namespace
