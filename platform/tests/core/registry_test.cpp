/*
 * Checks the registry calls against hive files kept in a temporary directory, from typed values,
 * ANSI conversion and key order to error codes, corrupt files and several processes writing at
 * once. The fixture points TOKENSUITE_ROOT at a new directory before each test, then puts the
 * variable back and deletes the directory afterwards. Tests mostly make handles through Create and
 * Open, which leave them in open_ to be closed at the end; a handle taken straight from a registry
 * call has to be added there by hand. SetString and GetString move terminated UTF-16 strings
 * through those handles.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/registry_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root_ = tmpl;
    const char* old = std::getenv("TOKENSUITE_ROOT");
    // Kept apart from oldRoot_ so that a variable set to an empty string comes back as empty
    // instead of being unset.
    hadRoot_ = old != nullptr;
    // Copied before the setenv below, which may invalidate the pointer that getenv returned.
    if (old) oldRoot_ = old;
    setenv("TOKENSUITE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    // The results are ignored because a test may already have closed a handle, as ErrorTable does,
    // or a failed Create or Open may have left a null one here.
    for (HKEY h : open_) RegCloseKey(h);
    if (hadRoot_) setenv("TOKENSUITE_ROOT", oldRoot_.c_str(), 1);
    else unsetenv("TOKENSUITE_ROOT");
    fs::remove_all(root_);
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
  // the test goes on with whatever handle the call left, null if it wrote none.
  HKEY Create(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    HKEY h = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &h, disposition));
    open_.push_back(h);
    return h;
  }

  HKEY Open(HKEY root, const char16_t* path, REGSAM sam = KEY_READ) {
    HKEY h = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(root, path, 0, sam, &h));
    open_.push_back(h);
    return h;
  }

  // The byte count covers the terminator: u"default" has 7 units, so (7 + 1) * 2 = 16 bytes are
  // stored. A null name sets the key's default value.
  static void SetString(HKEY h, const char16_t* name, const std::u16string& value) {
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>((value.size() + 1) * 2)));
  }

  // Returns failures as text, so that a comparison fails with a readable message. Only the last
  // decimal digit of the code is shown: 2 gives "<error 2>" and 234 gives "<error 4>". The buffer
  // holds 256 units, terminator included; a longer value comes back as an error text.
  static std::u16string GetString(HKEY h, const char16_t* name) {
    WCHAR buf[256] = {};
    DWORD size = sizeof buf, type = 0;
    LONG rc = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    if (rc != ERROR_SUCCESS) return u"<error " + std::u16string(1, static_cast<char16_t>(u'0' + rc % 10)) + u">";
    return std::u16string(buf);
  }

  // Each predefined root has a file of its own, named after the root, such as
  // registry/HKEY_LOCAL_MACHINE.hive.
  std::string HivePath(const char* hive) const { return root_ + "/registry/" + hive + ".hive"; }

  std::string root_, oldRoot_;
  bool hadRoot_ = false;
  std::vector<HKEY> open_;
};

// One value to store and read back; name serves both as the registry value's name and as the label
// in failure messages.
struct TypedCase {
  const char* name;
  DWORD type;
  std::vector<BYTE> data;
};

// Copies exactly the units in s, embedded and trailing nulls included, and adds no terminator. The
// six units of u"hello\0" give 12 bytes.
std::vector<BYTE> WideData(const std::u16string& s) {
  std::vector<BYTE> out(reinterpret_cast<const BYTE*>(s.data()), reinterpret_cast<const BYTE*>(s.data() + s.size()));
  return out;
}

// Stores each value, then reads it with no buffer, with one that is too short and with one that is
// large enough; the first two must still report the full size.
TEST_F(RegistryTest, TypedValuesAndTheSizeProtocol) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Test");
  // The explicit lengths keep the nulls that a plain literal conversion would stop at: the
  // multi_sz case is a, null, b, c, null, null, which is 6 units or 12 bytes.
  const TypedCase cases[] = {
      {"sz", REG_SZ, WideData(std::u16string(u"hello\0", 6))},
      {"expand_sz", REG_EXPAND_SZ, WideData(std::u16string(u"%ROOT%\\x\0", 9))},
      {"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"binary with zeros", REG_BINARY, {0, 0xFF, 0, 0x10}},
      {"multi_sz", REG_MULTI_SZ, WideData(std::u16string(u"a\0bc\0\0", 6))},
      {"empty binary", REG_BINARY, {}},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Widens one char at a time, which is right only while the case names are plain ASCII.
    std::u16string name(c.name, c.name + std::strlen(c.name));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name.c_str(), 0, c.type, c.data.data(),
                                            static_cast<DWORD>(c.data.size())));
    DWORD type = 0, size = 0;
    // Size query.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size));
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.data.size(), size);
    // Short buffer.
    if (!c.data.empty()) {
      // One byte short of the data: for "dword" the call is offered 3 bytes, must answer
      // ERROR_MORE_DATA and must set size to 4.
      std::vector<BYTE> small(c.data.size() - 1, 0xEE);
      size = static_cast<DWORD>(small.size());
      EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, name.c_str(), nullptr, &type, small.data(), &size));
      EXPECT_EQ(c.data.size(), size);
    }
    // Exact buffer, read through a second handle.
    HKEY again = Open(HKEY_CURRENT_USER, u"SOFTWARE\\test");
    // Four spare bytes give even the empty value a real buffer, and the call has to lower size to
    // the true length, from 8 to 4 for "dword".
    std::vector<BYTE> buf(c.data.size() + 4, 0xEE);
    size = static_cast<DWORD>(buf.size());
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(again, name.c_str(), nullptr, &type, buf.data(), &size));
    EXPECT_EQ(c.data, std::vector<BYTE>(buf.begin(), buf.begin() + size));
  }
  // Values enumerate in creation order.
  WCHAR name[32];
  DWORD cch = 32;
  // Index 2 is the third case stored above. The seven cases take indexes 0 to 6, so index 7 below
  // is the first one past the end.
  ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(key, 2, name, &cch, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(std::u16string(u"dword"), std::u16string(name));
  cch = 32;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key, 7, name, &cch, nullptr, nullptr, nullptr, nullptr));
}

// Text passed to the A functions is GBK and is stored as UTF-16, so either family of calls can
// read what the other wrote, with sizes counted in its own encoding.
TEST_F(RegistryTest, AnsiFunctionsConvertNamesAndStrings) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\\xD6\xD0", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr));
  // This handle did not come from Create, so it is added here for TearDown to close.
  open_.push_back(key);
  const char gbk[] = "\xD6\xD0\xCE\xC4";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(gbk), sizeof gbk));
  HKEY wide = Open(HKEY_LOCAL_MACHINE, u"Software\\\u4E2D");
  DWORD size = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(wide, u"name", nullptr, nullptr, nullptr, &size));
  // Two characters and a terminator make 3 units, or 6 bytes. The same text is 2 * 2 + 1 = 5 bytes
  // in GBK, the size the A call reports below.
  EXPECT_EQ(6u, size);
  EXPECT_EQ(std::u16string(u"\u4E2D\u6587"), GetString(wide, u"NAME"));

  char buf[16];
  // Three bytes cannot hold the 5 that the converted string needs, so the call fails and reports
  // the ANSI size, not the stored 6.
  size = 3;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size));
  EXPECT_EQ(5u, size);
  size = sizeof buf;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size));
  EXPECT_STREQ(gbk, buf);

  HKEY software = Open(HKEY_LOCAL_MACHINE, u"Software", KEY_READ);
  char name[8];
  DWORD cch = sizeof name;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(software, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ("\xD6\xD0", name);
  // The count is in bytes of the converted name and leaves out the terminator.
  EXPECT_EQ(2u, cch);
}

TEST_F(RegistryTest, KeysIgnoreCaseKeepItAndEnumerateInOrder) {
  DWORD disposition = 0;
  Create(HKEY_CURRENT_USER, u"Software\\Vendor\\Beta", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  // Different case and a trailing backslash still name the same key, so this opens it instead of
  // creating a second one.
  Create(HKEY_CURRENT_USER, u"SOFTWARE\\VENDOR\\beta\\", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
  Create(HKEY_CURRENT_USER, u"Software\\Vendor\\alpha");
  Create(HKEY_CURRENT_USER, u"Software\\Vendor\\Gamma");
  HKEY vendor = Open(HKEY_CURRENT_USER, u"software\\vendor");
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[16];
    DWORD cch = 16;
    LONG rc = RegEnumKeyExW(vendor, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    // This is the loop's normal way out; any other error ends the test at the ASSERT below instead
    // of looping on.
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(ERROR_SUCCESS, rc);
    names.push_back(std::u16string(name, cch));
  }
  // Order ignores case: comparing code units would put Beta and Gamma before alpha. Beta also
  // keeps the spelling it was created with, though it was later opened as beta.
  EXPECT_EQ((std::vector<std::u16string>{u"alpha", u"Beta", u"Gamma"}), names);
  // The first name, alpha, needs 5 units and a terminator, so a buffer of 5 is one too small.
  WCHAR small[5];
  DWORD cch = 5;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(vendor, 0, small, &cch, nullptr, nullptr, nullptr, nullptr));
}

// The call is stored as a function so that it runs inside the loop, under its own trace label, and
// not while the table is being built.
struct ErrorCase {
  const char* name;
  std::function<LONG()> call;
  LONG expected;
};

// Prepares one handle for each state the table needs: full access, read only, closed, and open on
// a key that has been deleted.
TEST_F(RegistryTest, ErrorTable) {
  HKEY rw = Create(HKEY_LOCAL_MACHINE, u"Software\\Errors\\Child");
  HKEY parent = Open(HKEY_LOCAL_MACHINE, u"Software\\Errors", KEY_READ);
  HKEY closed = Open(HKEY_LOCAL_MACHINE, u"Software");
  // The handle stays in open_, so TearDown closes it again and ignores the error. The closed
  // handle case below relies on the Create that follows not being given the same handle value.
  ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(closed));
  HKEY doomed = Create(HKEY_LOCAL_MACHINE, u"Software\\Doomed");
  // Deleting succeeds although doomed is still open; from then on, use of that handle must give
  // ERROR_KEY_DELETED.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Doomed"));
  HKEY out = nullptr;
  DWORD size = 4;
  BYTE data[4] = {1, 2, 3, 4};
  // The lambdas capture by reference and share out, size and data. "data without size" asks for a
  // value that does not exist, yet expects ERROR_INVALID_PARAMETER, so the arguments must be
  // checked before the lookup. The two cases that go through parent fail on the rights of that
  // handle, whatever access the new key asks for.
  const ErrorCase cases[] = {
      {"missing key", [&] { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Nope", 0, KEY_READ, &out); },
       ERROR_FILE_NOT_FOUND},
      {"leading backslash", [&] { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\Software", 0, KEY_READ, &out); },
       ERROR_BAD_PATHNAME},
      {"empty name in a path",
       [&] { return RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"a\\\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out,
                                    nullptr); },
       ERROR_BAD_PATHNAME},
      {"unknown handle", [&] { return RegOpenKeyExW(reinterpret_cast<HKEY>(0x4), nullptr, 0, KEY_READ, &out); },
       ERROR_INVALID_HANDLE},
      {"closed handle", [&] { return RegCloseKey(closed); }, ERROR_INVALID_HANDLE},
      {"missing value", [&] { return RegQueryValueExW(rw, u"none", nullptr, nullptr, nullptr, &size); },
       ERROR_FILE_NOT_FOUND},
      {"data without size", [&] { return RegQueryValueExW(rw, u"none", nullptr, nullptr, data, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"write through a read handle", [&] { return RegSetValueExW(parent, u"v", 0, REG_BINARY, data, 4); },
       ERROR_ACCESS_DENIED},
      {"create through a read handle",
       [&] { return RegCreateKeyExW(parent, u"New", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr); },
       ERROR_ACCESS_DENIED},
      {"delete a key with subkeys", [&] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Errors"); },
       ERROR_ACCESS_DENIED},
      {"delete a root", [&] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""); }, ERROR_ACCESS_DENIED},
      {"delete a missing key", [&] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Nope"); },
       ERROR_FILE_NOT_FOUND},
      {"delete a missing value", [&] { return RegDeleteValueW(rw, u"none"); }, ERROR_FILE_NOT_FOUND},
      {"use of a deleted key", [&] { return RegSetValueExW(doomed, u"v", 0, REG_BINARY, data, 4); },
       ERROR_KEY_DELETED},
      {"name longer than 255", [&] {
         // One character more than the longest allowed key name of 255.
         std::u16string longName(256, u'k');
         return RegCreateKeyExW(HKEY_LOCAL_MACHINE, longName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out,
                                nullptr);
       },
       ERROR_INVALID_PARAMETER},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, c.call());
  }
  // The calls above share this variable, so it is still null only if no failing call stored a
  // handle.
  EXPECT_EQ(nullptr, out);
}

TEST_F(RegistryTest, DeleteValuesKeysAndTrees) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Del");
  SetString(key, u"a", u"1");
  // A null name and an empty name both mean the default value: it is written here with one and
  // read back with the other.
  SetString(key, nullptr, u"default");
  EXPECT_EQ(std::u16string(u"default"), GetString(key, u""));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, u"A"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, u"a", nullptr, nullptr, nullptr, nullptr));
  Create(HKEY_CURRENT_USER, u"Software\\Del\\x\\y\\z");
  // With a subkey name the call removes that subkey as well as all below it, here x, y and z, and
  // finds it whatever the case.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(key, u"X"));
  HKEY out = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(key, u"x", 0, KEY_READ, &out));
  Create(HKEY_CURRENT_USER, u"Software\\Del\\w");
  // With a null name the call empties the key, values and subkeys alike, but keeps the key itself,
  // so the handle can still be used below.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(key, nullptr));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(key, u"w", 0, KEY_READ, &out));
  // An empty name deletes the key that the handle stands for. On a predefined root the same call
  // is refused, as ErrorTable checks.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key, u""));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Del", 0, KEY_READ, &out));
}

// HKEY_CLASSES_ROOT shows Software\Classes of the current user laid over that of the machine. The
// steps build on each other: the machine's key comes first, then the user's, and the final delete
// uncovers the machine's value again.
TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
  const char16_t* server = u"CLSID\\{6FA144DC-ADDC-45EE-B5D5-7F8888F92C36}\\InprocServer32";
  HKEY machine = Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{6FA144DC-ADDC-45EE-B5D5-7F8888F92C36}"
                                            u"\\InprocServer32");
  SetString(machine, nullptr, u"C:\\machine\\QivoCertActiveX.dll");
  SetString(machine, u"ThreadingModel", u"Apartment");

  // The control reads the registered path as ANSI text through the merged view.
  HKEY classes = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{6FA144DC-ADDC-45EE-B5D5-7F8888F92C36}\\InprocServer32", 0,
                          KEY_READ, &classes));
  open_.push_back(classes);
  char path[260];
  DWORD size = sizeof path;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(classes, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size));
  EXPECT_STREQ("C:\\machine\\QivoCertActiveX.dll", path);

  // A per-user registration shadows the machine's value, value by value.
  HKEY user = Create(HKEY_CURRENT_USER, (std::u16string(u"Software\\Classes\\") + server).c_str());
  SetString(user, nullptr, u"C:\\user\\QivoCertActiveX.dll");
  // classes was opened before the user's key existed, so the two sides must be merged at each
  // query and not once at open.
  EXPECT_EQ(std::u16string(u"C:\\user\\QivoCertActiveX.dll"), GetString(classes, nullptr));
  EXPECT_EQ(std::u16string(u"Apartment"), GetString(classes, u"ThreadingModel"));

  // Writing a value through the merged view goes to the user's key, which exists.
  HKEY merged = Open(HKEY_CLASSES_ROOT, server, KEY_ALL_ACCESS);
  SetString(merged, u"ThreadingModel", u"Both");
  // The machine's value must stay as it was; only the user's copy changes.
  EXPECT_EQ(std::u16string(u"Apartment"), GetString(machine, u"ThreadingModel"));
  EXPECT_EQ(std::u16string(u"Both"), GetString(user, u"ThreadingModel"));

  // A new key through the merged view is created under the machine's classes.
  Create(HKEY_CLASSES_ROOT, u"QivoCertActiveX.DapoCertInfo\\CLSID");
  HKEY out = nullptr;
  EXPECT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\QivoCertActiveX.DapoCertInfo", 0, KEY_READ, &out));
  open_.push_back(out);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\QivoCertActiveX.DapoCertInfo", 0, KEY_READ, &out));

  // Subkeys of both sides enumerate once, in order.
  Create(HKEY_CURRENT_USER, u"Software\\Classes\\AUserOnly");
  // A null path opens the root itself, here the merged view.
  HKEY root = Open(HKEY_CLASSES_ROOT, nullptr);
  std::vector<std::u16string> names;
  WCHAR name[64];
  // cch is reset on each pass because the call replaces the buffer size with the length of the
  // name it returned.
  for (DWORD i = 0, cch = 64; RegEnumKeyExW(root, i, name, &cch, nullptr, nullptr, nullptr, nullptr) == 0;
       ++i, cch = 64)
    names.push_back(name);
  // CLSID exists on both sides but is listed once; the first name comes only from the user and the
  // last only from the machine.
  EXPECT_EQ((std::vector<std::u16string>{u"AUserOnly", u"CLSID", u"QivoCertActiveX.DapoCertInfo"}), names);

  // Deleting through the merged view removes the user's key first.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, server));
  // Only the user's copy was deleted, so the handle opened at the start reads the machine's path
  // again.
  EXPECT_EQ(std::u16string(u"C:\\machine\\QivoCertActiveX.dll"), GetString(classes, nullptr));
}

struct HiveCase {
  const char* name;
  std::string content;
  LONG expected;
};

// Puts each content in place of the machine's hive and then uses the registry. A bad file must
// give ERROR_BADDB and keep its bytes; a good one, an empty file included, must accept a new
// value.
TEST_F(RegistryTest, CorruptHiveFilesGiveBadDb) {
  const std::string magic = "tokensuite-registry-hive 1\n";
  // After the header, a K line names a key and a V line gives a value's name, decimal type and hex
  // data. In the valid case, type 1 with 61000000 is REG_SZ "a" and its terminator in UTF-16. The
  // garbage literal is split because \x7F followed by E would be read as one longer hex escape.
  const HiveCase cases[] = {
      {"bad hex digit", magic + "K\nK Software\nV @ 1 610000%\n", ERROR_BADDB},
      {"valid", magic + "K Software\nV @ 1 61000000\nV x%20y 4 01000000\n", ERROR_SUCCESS},
      {"valid without final newline", magic + "K Software", ERROR_SUCCESS},
      {"empty file", "", ERROR_SUCCESS},
      {"wrong header", "registry 2\nK Software\n", ERROR_BADDB},
      {"garbage", "\x7F" "ELF\x01\x02\x00\xFF", ERROR_BADDB},
      {"unknown line", magic + "K Software\nX what\n", ERROR_BADDB},
      {"odd hex", magic + "K Software\nV a 3 abc\n", ERROR_BADDB},
      {"bad escape", magic + "K Soft%zzware\n", ERROR_BADDB},
      {"empty key name", magic + "K Software\\\\x\n", ERROR_BADDB},
      {"type too large", magic + "K Software\nV a 99999999999 00\n", ERROR_BADDB},
      {"missing field", magic + "K Software\nV a 3\n", ERROR_BADDB},
      {"invalid UTF-8 name", magic + "K \xC3\x28\n", ERROR_BADDB},
  };
  // The hive file is written before any registry call in this test, so its directory has to be
  // made by hand.
  fs::create_directories(root_ + "/registry");
  for (const HiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream is destroyed at the end of this statement, so the file is complete and
    // closed before the registry reads it. Each case replaces the file within one process, so
    // content loaded for an earlier case must not be reused.
    std::ofstream(HivePath("HKEY_LOCAL_MACHINE"), std::ios::binary | std::ios::trunc) << c.content;
    HKEY h = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    EXPECT_EQ(c.expected, rc);
    if (rc == ERROR_SUCCESS) {
      open_.push_back(h);
      BYTE b = 1;
      EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(h, u"new", 0, REG_BINARY, &b, 1));
    } else {
      // A corrupt hive is never overwritten.
      EXPECT_EQ(ERROR_BADDB, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &h));
      // Read after both a create and an open have failed, to show that neither of them touched the
      // file.
      std::ifstream in(HivePath("HKEY_LOCAL_MACHINE"), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      EXPECT_EQ(c.content, ss.str());
    }
  }
  // Other hives are unaffected.
  Create(HKEY_CURRENT_USER, u"Software\\Fine");
}

TEST_F(RegistryTest, NamesSurviveTheFile) {
  // These names contain characters that mean something in a hive line, such as the space between
  // fields and the percent sign of an escape, as well as non-ASCII text. U+1F600 takes two UTF-16
  // units.
  const std::u16string names[] = {u"with space", u"per%cent", u"@at", u"\u4E2D\u6587", u"\U0001F600", u"=;[]"};
  HKEY key = Create(HKEY_USERS, u".DEFAULT\\Names");
  for (const std::u16string& n : names) {
    // Narrowing drops the high bytes of non-ASCII names, which matters little as the result is
    // only a label.
    SCOPED_TRACE(std::string(n.begin(), n.end()));
    // The same text is used as key name, value name and data, so all three are checked at once.
    HKEY sub = Create(key, n.c_str());
    SetString(sub, n.c_str(), n);
    HKEY again = Open(HKEY_USERS, (u".default\\names\\" + n).c_str());
    EXPECT_EQ(n, GetString(again, n.c_str()));
  }
}

// Four processes add 15 keys each to one hive at the same time. If a process saved an outdated
// copy over another's work, the final count would fall short of 60.
TEST_F(RegistryTest, ProcessesSharingAHiveLoseNoWrites) {
  const int kChildren = 4, kKeys = 15;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kKeys; ++i) {
        // The child and key numbers make each name unique, from p0_0 to p3_14, so the parent can
        // check the result by counting alone.
        std::string path = "Software\\Shared\\p" + std::to_string(c) + "_" + std::to_string(i);
        HKEY h = nullptr;
        failures += RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                                    nullptr) != ERROR_SUCCESS;
        DWORD v = static_cast<DWORD>(i);
        failures += RegSetValueExA(h, "n", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS;
        RegCloseKey(h);
      }
      // _exit ends the child here. If it returned from the test instead, it would run TearDown and
      // delete the directory that the other processes are still using.
      _exit(failures ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // All children must have ended before the keys are counted.
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HKEY shared = Open(HKEY_LOCAL_MACHINE, u"Software\\Shared");
  DWORD count = 0;
  WCHAR name[32];
  for (DWORD cch = 32; RegEnumKeyExW(shared, count, name, &cch, nullptr, nullptr, nullptr, nullptr) == 0; cch = 32)
    ++count;
  EXPECT_EQ(static_cast<DWORD>(kChildren * kKeys), count);
}

TEST_F(RegistryTest, OverriddenClassesRootNamesTheUsersClassesUntilRestored) {
  HKEY userClasses = Create(HKEY_CURRENT_USER, u"Software\\Classes");
  // Only predefined keys can be overridden; an ordinary handle is refused.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegOverridePredefKey(userClasses, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CLASSES_ROOT, userClasses));
  SetString(Create(HKEY_CLASSES_ROOT, u"Thing"), nullptr, u"user");
  EXPECT_EQ(u"user", GetString(Open(HKEY_CURRENT_USER, u"Software\\Classes\\Thing"), nullptr));
  // A null key ends the override and brings back the merged view, where a new key goes to the
  // machine's classes again.
  ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr));
  SetString(Create(HKEY_CLASSES_ROOT, u"Other"), nullptr, u"machine");
  EXPECT_EQ(u"machine", GetString(Open(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Other"), nullptr));
  HKEY missing = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\Other", 0, KEY_READ, &missing));
}

}  // namespace
