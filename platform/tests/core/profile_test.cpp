/*
 * Checks reading and writing of INI files through the private-profile functions, mostly with
 * tables of rows that give the file's bytes, the call and the exact result. The fixture makes a
 * temporary folder and uses it as the configuration root, so bare names and drive C: paths land
 * there. Put writes a file byte for byte and Slurp reads it back the same way, which lets the
 * tests compare line endings and encodings. Buffer checks matter as much as values: results are
 * cut and terminated within the size given. The last test covers the switch-value check.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/lasterror.h"
#include "testing/switches/OffSwitchCases.h"

namespace fs = std::filesystem;

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/profile_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root_ = tmpl;
    const char* old = std::getenv("TOKENSUITE_ROOT");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (old) oldRoot_ = old;
    hadRoot_ = old != nullptr;
    setenv("TOKENSUITE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    if (hadRoot_) setenv("TOKENSUITE_ROOT", oldRoot_.c_str(), 1);
    else unsetenv("TOKENSUITE_ROOT");
    fs::remove_all(root_);
  }

  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  std::string Put(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps line endings and zeros unchanged, and the temporary stream is closed,
    // hence flushed, before the path is returned.
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }

  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string root_, oldRoot_;
  bool hadRoot_ = false;
};

// A literal with its embedded zeros, without the terminator.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  // N includes the terminator, so N - 1 bytes are taken. Building the string from a plain pointer
  // would stop at the first embedded zero.
  return std::string(s, N - 1);
}

// The ServerInfo section appears twice with different hosts, so the rows can show that the first
// one is used for values and for key lists.
const char kServerInfo[] =
    "; settings\r\n"
    "[ServerInfo]\r\n"
    "host = 10.0.0.1 \r\n"
    "Port=8000\r\n"
    "quoted=\"  spaced  \"\r\n"
    "single='x'\r\n"
    "half=\"abc\r\n"
    "noequals\r\n"
    "empty=\r\n"
    "[SignPar]\r\n"
    "DigestALG=SM3\r\n"
    "name=\xD6\xD0\xCE\xC4\r\n"
    "\r\n"
    "[ServerInfo]\r\n"
    "host=second\r\n";

// The value holds the bytes expected in the buffer, with the inner zeros of name lists; ret is the
// count the call returns, without the closing terminator.
struct ReadCase {
  const char* name;
  const char* app;
  const char* key;
  const char* def;
  DWORD size;
  std::string value;
  DWORD ret;
};

TEST_F(ProfileTest, ReadTable) {
  std::string file = Put("ServerInfo.ini", kServerInfo);
  // A null key lists key names and a null section lists section names, each ended by a zero:
  // "ServerInfo" and "SignPar" take 11 + 8 = 19 bytes. A cut single value returns size - 1, but a
  // cut list returns size - 2, since it ends in two zeros: with size 8, "Server" and both zeros
  // fill the buffer and 6 is returned. "noequals" is listed as a key although reading it gives the
  // default.
  const ReadCase cases[] = {
      {"value trimmed", "ServerInfo", "host", "d", 64, "10.0.0.1", 8},
      {"names ignore case", "serverinfo", "HOST", "d", 64, "10.0.0.1", 8},
      {"names trimmed", "  ServerInfo ", " host\t", "d", 64, "10.0.0.1", 8},
      {"double quotes stripped", "ServerInfo", "quoted", "d", 64, "  spaced  ", 10},
      {"single quotes stripped", "ServerInfo", "single", "d", 64, "x", 1},
      {"unmatched quote kept", "ServerInfo", "half", "d", 64, "\"abc", 4},
      {"line without '=' gives default", "ServerInfo", "noequals", "d", 64, "d", 1},
      {"empty value", "ServerInfo", "empty", "d", 64, "", 0},
      {"missing key, default's trailing blanks cut", "ServerInfo", "nokey", " def  ", 64, " def", 4},
      {"missing section", "Nope", "host", "d", 64, "d", 1},
      {"null default", "Nope", "host", nullptr, 64, "", 0},
      {"first of two sections wins", "ServerInfo", "host", "d", 64, "10.0.0.1", 8},
      {"GBK bytes as they are", "SignPar", "name", "d", 64, "\xD6\xD0\xCE\xC4", 4},
      {"value cut to buffer", "ServerInfo", "host", "d", 5, "10.0", 4},
      {"default cut to buffer", "Nope", "x", "abcdef", 4, "abc", 3},
      {"buffer of one", "ServerInfo", "host", "d", 1, "", 0},
      {"section names", nullptr, nullptr, "d", 64, Bytes("ServerInfo\0SignPar\0"), 19},
      {"key names", "ServerInfo", nullptr, "d", 64,
       Bytes("host\0Port\0quoted\0single\0half\0noequals\0empty\0"), 44},
      {"key names of a missing section", "Nope", nullptr, "d", 64, "", 0},
      {"names cut to buffer", nullptr, nullptr, "d", 8, Bytes("Server\0"), 6},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD ret = 0;
    // The two extra bytes hold a marker; the one at index size must still be 'X' afterwards, which
    // catches a write just past the stated size.
    std::vector<char> buf(c.size + 2, 'X');
    ret = GetPrivateProfileStringA(c.app, c.key, c.def, buf.data(), c.size, file.c_str());
    EXPECT_EQ(c.ret, ret);
    EXPECT_EQ(c.value, std::string(buf.data(), c.value.size()));
    // For a name list this is the second zero, because the value already contains the one that
    // ends the last name.
    EXPECT_EQ('\0', buf[c.value.size()]);
    EXPECT_EQ('X', buf[c.size]);
  }
}

TEST_F(ProfileTest, IntegersAndMissingFiles) {
  // "0x1F" is read as hexadecimal, 31, and " 42abc" stops at the first letter, 42. An empty value
  // or a missing key gives the default 7, but text without digits gives 0. -5 comes back as its
  // unsigned equivalent.
  std::string file = Put("n.ini", "[n]\na=10\nb=0x1F\nc=-5\nd= 42abc\ne=\nf=abc\n");
  struct {
    const char* key;
    UINT value;
  } cases[] = {{"a", 10}, {"b", 31}, {"c", static_cast<UINT>(-5)}, {"d", 42}, {"e", 7}, {"f", 0}, {"zz", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.value, GetPrivateProfileIntA("n", c.key, 7, file.c_str()));
  }
  std::u16string wfile(file.begin(), file.end());
  EXPECT_EQ(31u, GetPrivateProfileIntW(u"N", u"B", 7, wfile.c_str()));

  char buf[16];
  SetLastError(0);
  // A missing file still fills the buffer with the default and returns its length; only the last
  // error tells that there was no file.
  EXPECT_EQ(3u, GetPrivateProfileStringA("s", "k", "def", buf, 16, Path("missing.ini").c_str()));
  EXPECT_STREQ("def", buf);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_EQ(0u, GetPrivateProfileStringA("s", "k", "def", nullptr, 16, file.c_str()));
}

TEST_F(ProfileTest, WideFunctionsReadAnsiAndUtf16Files) {
  std::string ansi = Put("a.ini", "[\xD6\xD0]\r\nkey=\xCE\xC4\r\n");
  std::u16string wansi(ansi.begin(), ansi.end());
  WCHAR wbuf[16];
  // The count is in wide characters: the two GBK bytes CE C4 become one. The section name is
  // converted as well, and the key still ignores case.
  EXPECT_EQ(1u, GetPrivateProfileStringW(u"\u4E2D", u"KEY", u"", wbuf, 16, wansi.c_str()));
  EXPECT_EQ(std::u16string(u"\u6587"), std::u16string(wbuf));

  // UTF-16LE with byte-order mark: "[s]\nk=\u6587\n".
  std::u16string text = u"[s]\nk=\u6587\n";
  std::string bytes = "\xFF\xFE";
  // Low byte first: U+6587 is written as 87 65.
  for (char16_t u : text) bytes += std::string{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  std::string utf16 = Put("u.ini", bytes);
  std::u16string wutf16(utf16.begin(), utf16.end());
  EXPECT_EQ(1u, GetPrivateProfileStringW(u"S", u"k", u"", wbuf, 16, wutf16.c_str()));
  EXPECT_EQ(std::u16string(u"\u6587"), std::u16string(wbuf));
  // The A function converts the UTF-16 file to the ANSI code page.
  char buf[16];
  // The same character counts as 2 here, because the ANSI function counts bytes.
  EXPECT_EQ(2u, GetPrivateProfileStringA("s", "k", "", buf, 16, utf16.c_str()));
  EXPECT_STREQ("\xCE\xC4", buf);
}

struct MalformedCase {
  const char* name;
  std::string content;
  const char* app;
  const char* key;
  std::string expected;
};

TEST_F(ProfileTest, MalformedFilesGiveSaneResults) {
  const std::string longValue(100000, 'v');
  // In the double-byte rows the trail byte 41 is also the letter 'A'; folding it to 61 would turn
  // it into another character, so those names must differ. The UTF-16 row ends in half a
  // character, and the value before it must still be read. Bytes ahead of a header on its line
  // keep it from being a header, so that row gives the default.
  const MalformedCase cases[] = {
      {"header without closing bracket", "[NoClose\r\nk=v\r\n", "NoClose", "k", "v"},
      {"missing final newline", "[s]\nk=last", "s", "k", "last"},
      {"LF only", "[s]\nk=v\n[t]\nk=w\n", "t", "k", "w"},
      {"binary bytes before the section", Bytes("\x00\x01\xFF[s]\nk=v\n"), "s", "k", "d"},
      {"binary bytes in the value", Bytes("[s]\nk=a\x00\x02z\n"), "s", "k", "a"},
      {"empty file", "", "s", "k", "d"},
      {"only an equals sign", "[s]\n=\n", "s", "k", "d"},
      {"empty header", "[]\nk=v\n[s]\nk=w\n", "s", "k", "w"},
      {"key before any section", "k=v\n[s]\n", "s", "k", "d"},
      {"very long line cut at 4095 bytes", "[s]\nk=" + longValue + "\n", "s", "k", longValue.substr(0, 4095)},
      {"double-byte trail bytes are not case-folded", "[\x81\x41]\nk=v\n", "\x81\x61", "k", "d"},
      {"double-byte names match exactly", "[\x81\x41]\nk=v\n", "\x81\x41", "K", "v"},
      {"lone CR inside a line", "[s]\nk=a\rb\n", "s", "k", "a\rb"},
      {"UTF-16 of odd length", Bytes("\xFF\xFE[\0s\0]\0\n\0k\0=\0v\0\n"), "s", "k", "v"},
      {"byte-order mark only", "\xFF\xFE", "s", "k", "d"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = Put("bad.ini", c.content);
    std::vector<char> buf(4096);
    DWORD n = GetPrivateProfileStringA(c.app, c.key, "d", buf.data(), 4096, file.c_str());
    // Reads up to the first zero, so the row with a zero inside its value expects just "a". The
    // long value is cut to 4095 bytes, which with the terminator fill the buffer of 4096.
    EXPECT_EQ(c.expected, std::string(buf.data()));
    EXPECT_LE(n, 4095u);
    // Enumerations and wide reads of the same files stay within the buffer.
    EXPECT_LE(GetPrivateProfileStringA(nullptr, nullptr, "d", buf.data(), 16, file.c_str()), 14u);
    std::u16string wfile(file.begin(), file.end());
    std::vector<WCHAR> wbuf(64);
    EXPECT_LE(GetPrivateProfileStringW(u"s", u"k", u"d", wbuf.data(), 64, wfile.c_str()), 63u);
  }
}

// A null value deletes the key and a null key deletes the section; after is the whole file
// expected, byte for byte.
struct WriteCase {
  const char* name;
  std::string before;
  const char* app;
  const char* key;
  const char* value;
  std::string after;
};

TEST_F(ProfileTest, WriteTable) {
  // Replacing keeps the key's spelling in the file, but the "; x" after the old value goes with
  // it. A new key goes ahead of the blank lines that end its section. Added lines follow the
  // file's own line ending, and an empty file gets CR LF. Leading blanks of a value are dropped
  // and trailing ones kept.
  const WriteCase cases[] = {
      {"replace keeps the rest", "; c\n[s]\nK = old ; x\nz=1\n", "S", "k", "new", "; c\n[s]\nK=new\nz=1\n"},
      {"new key after the section's last key", "[s]\r\na=1\r\n\r\n[t]\r\n", "s", "b", "2",
       "[s]\r\na=1\r\nb=2\r\n\r\n[t]\r\n"},
      {"new section at the end", "[s]\na=1\n", "t", "b", "2", "[s]\na=1\n[t]\nb=2\n"},
      {"missing final newline", "[s]\na=1", "s", "b", "2", "[s]\na=1\nb=2\n"},
      {"value's leading blanks dropped", "[s]\n", "s", "a", "  v ", "[s]\na=v \n"},
      {"delete key", "[s]\na=1\nb=2\n", "s", "A", nullptr, "[s]\nb=2\n"},
      {"delete section with its comments", "[s]\na=1\n;c\n[t]\nb=2\n", "S", nullptr, nullptr, "[t]\nb=2\n"},
      {"delete every section of the name", "[s]\na=1\n[t]\n[s]\nb=2\n", "s", nullptr, nullptr, "[t]\n"},
      {"delete missing key", "[s]\na=1\n", "s", "zz", nullptr, "[s]\na=1\n"},
      {"GBK value byte for byte", "[s]\n", "s", "a", "\xD6\xD0\xCE\xC4", "[s]\na=\xD6\xD0\xCE\xC4\n"},
      {"empty file", "", "s", "a", "1", "[s]\r\na=1\r\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = Put("w.ini", c.before);
    // Deleting a key that is not there also counts as success and leaves the file as it was.
    EXPECT_EQ(TRUE, WritePrivateProfileStringA(c.app, c.key, c.value, file.c_str()));
    EXPECT_EQ(c.after, Slurp(file));
  }
}

TEST_F(ProfileTest, WriteCreatesFilesAndRejectsLineBreaks) {
  // A bare file name lies in the Windows folder under the configuration root.
  ASSERT_EQ(TRUE, WritePrivateProfileStringA("s", "k", "v", "new.ini"));
  // Nothing in the test made the Windows folder, so the write has to create it along with the
  // file.
  EXPECT_EQ("[s]\r\nk=v\r\n", Slurp(Path("Windows/new.ini")));
  char buf[8];
  EXPECT_EQ(1u, GetPrivateProfileStringA("s", "k", "", buf, 8, "new.ini"));

  // A Windows path: backslashes separate folders and drive C: is the configuration root.
  fs::create_directories(Path("cfg"));
  ASSERT_EQ(TRUE, WritePrivateProfileStringA("s", "k", "w", "C:\\cfg/ServerInfo.ini"));
  EXPECT_EQ("[s]\r\nk=w\r\n", Slurp(Path("cfg/ServerInfo.ini")));

  // Deleting from a missing file creates nothing.
  EXPECT_EQ(TRUE, WritePrivateProfileStringA("s", "k", nullptr, Path("none.ini").c_str()));
  EXPECT_FALSE(fs::exists(Path("none.ini")));

  std::string file = Put("x.ini", "[s]\nk=v\n");
  SetLastError(0);
  // Written as it is, this value would add a section and a key of its own to the file, so a line
  // break makes the call fail before anything changes.
  EXPECT_EQ(FALSE, WritePrivateProfileStringA("s", "k", "a\n[evil]\nk=1", file.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_EQ(FALSE, WritePrivateProfileStringA(nullptr, "k", "v", file.c_str()));
  EXPECT_EQ("[s]\nk=v\n", Slurp(file));
  // Missing parent folders are not created for a full path, unlike the Windows folder above.
  EXPECT_EQ(FALSE, WritePrivateProfileStringA("s", "k", "v", Path("no/such/dir.ini").c_str()));
}

TEST_F(ProfileTest, WideWritesKeepTheFileEncoding) {
  std::string ansi = Put("a.ini", "[s]\n");
  std::u16string wansi(ansi.begin(), ansi.end());
  ASSERT_EQ(TRUE, WritePrivateProfileStringW(u"s", u"k", u"\u4E2D\u6587", wansi.c_str()));
  // The file has no byte-order mark, so the wide text is stored as GBK and not as UTF-16.
  EXPECT_EQ("[s]\nk=\xD6\xD0\xCE\xC4\n", Slurp(ansi));

  std::string utf16 = Put("u.ini", Bytes("\xFF\xFE[\0s\0]\0\n\0"));
  std::u16string wutf16(utf16.begin(), utf16.end());
  ASSERT_EQ(TRUE, WritePrivateProfileStringA("s", "k", "\xD6\xD0", utf16.c_str()));
  // The reverse case: the GBK bytes D6 D0 are stored as U+4E2D, low byte first as 2D 4E, and the
  // byte-order mark stays.
  EXPECT_EQ(Bytes("\xFF\xFE[\0s\0]\0\n\0k\0=\0\x2D\x4E\n\0"), Slurp(utf16));
  WCHAR buf[8];
  EXPECT_EQ(1u, GetPrivateProfileStringW(u"s", u"k", u"", buf, 8, wutf16.c_str()));
  EXPECT_EQ(u'\u4E2D', buf[0]);
}

// Each write changes one key in a file shared by all threads, so two writers working from the same
// old contents would drop one of the keys.
TEST_F(ProfileTest, ConcurrentWritersLoseNothing) {
  std::string file = Put("c.ini", "");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is copied because the loop changes it; the path can be shared by reference
    // because all threads are joined before it goes away.
    threads.emplace_back([t, &file] {
      for (int i = 0; i < 25; ++i) {
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        WritePrivateProfileStringA("s", key.c_str(), "v", file.c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  // 100 names of at most 5 characters and a zero need about 600 bytes, so the list is not cut and
  // the count is reliable.
  std::vector<char> buf(8192);
  GetPrivateProfileStringA("s", nullptr, "", buf.data(), 8192, file.c_str());
  int count = 0;
  // Steps from name to name over each zero and stops at the empty string that ends the list; 4
  // threads with 25 keys each make 100.
  for (const char* p = buf.data(); *p; p += strlen(p) + 1) ++count;
  EXPECT_EQ(100, count);
  // No file with ".tmp." in its name may remain in the folder once the writers are done.
  for (const auto& e : fs::directory_iterator(root_))
    EXPECT_EQ(std::string::npos, e.path().filename().string().find(".tmp.")) << e.path();
}

TEST(SwitchValue, OnlyAnExplicitOffValueIsOff) {
  // The shared table states whether a value leaves a check on, so the expected result is its
  // opposite.
  for (const switchcases::OffSwitchCase& c : switchcases::kOffSwitchCases)
    EXPECT_EQ(platform::IsSwitchOff(c.value), !c.checkOn) << "'" << c.value << "'";
  // Bytes after a zero still count: the whole value is not an off word.
  EXPECT_FALSE(platform::IsSwitchOff(std::string_view("no\0x", 4)));
}

}  // namespace
