/*
 * Pins the steps from configuration text to a key type's record. A ConfigFile takes text or a path
 * and GetText looks a setting up by block and key; ConfigHolder turns the numbered KeyInfo blocks
 * into a list of enabled entries, from which RecordOf picks one by name. The format itself is
 * covered by a table of small texts, each read by a new ConfigFile, so no row depends on another.
 * The last test covers how the path of keyinfo.conf is derived from the library's path.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "certactivex/config/ConfigFile.h"
#include "certactivex/config/ConfigHolder.h"
#include "certactivex/config/InitConfig.h"

namespace certactivex {
namespace {

// One text and one lookup in it. The lookup is made whatever SetText returned, because a failed
// read can still leave settings behind: the text that ends inside a comment expects false and yet
// finds k as "v".
struct ReaderCase {
  const char* name;
  std::string text;
  bool read;
  const char* block;
  const char* key;
  const char* value;  // null: the setting is absent
};

// The blank after the name belongs to the format: a name followed directly by a line break makes
// the read fail. The table below is built from this string, so it must stay defined first.
const std::string kBlock = "<KeyInfo_1 \n";

const ReaderCase kReaderCases[] = {
    {"plain setting", kBlock + "keyTypeName = \"abc\"\n>\n", true, "KeyInfo_1", "keyTypeName", "abc"},
    {"blanks inside the key", kBlock + " key Type Name = \"abc\"\n>\n", true, "KeyInfo_1", "keyTypeName", "abc"},
    {"tabs inside the key", kBlock + "\tkey\tDll\tName= \"x.dll\"\n>\n", true, "KeyInfo_1", "keyDllName", "x.dll"},
    {"value without quotation marks", kBlock + "state = 1\n>\n", true, "KeyInfo_1", "state", nullptr},
    {"unquoted value keeps the next key its own", kBlock + "state = 1\nkeyTypeName = \"t\"\n>\n", true, "KeyInfo_1",
     "state", nullptr},
    {"settings on one line", kBlock + "a=\"1\" b=\"2\"\n>\n", true, "KeyInfo_1", "b", "2"},
    {"last setting wins", kBlock + "a=\"1\"\na=\"2\"\n>\n", true, "KeyInfo_1", "a", "2"},
    {"key and value on two lines", kBlock + "a =\n  \"v\"\n>\n", true, "KeyInfo_1", "a", "v"},
    {"value without key", kBlock + "\"lonely\"\n>\n", true, "KeyInfo_1", "", "lonely"},
    {"comment signs inside a value", kBlock + "a=\"#1//2/*3\"\n>\n", true, "KeyInfo_1", "a", "#1//2/*3"},
    {"hash comment line", kBlock + "# a=\"1\"\n>\n", true, "KeyInfo_1", "a", nullptr},
    {"slash comment after a setting", kBlock + "a=\"1\" // b=\"2\"\n>\n", true, "KeyInfo_1", "b", nullptr},
    {"block comment over lines", kBlock + "/* a=\"1\"\n b=\"2\" */ c=\"3\"\n>\n", true, "KeyInfo_1", "c", "3"},
    {"block comment hides its settings", kBlock + "/* a=\"1\"\n */\n>\n", true, "KeyInfo_1", "a", nullptr},
    {"comment outside blocks", "/* <KeyInfo_1 \n */\n<B a=\"1\" >\n", true, "B", "a", "1"},
    {"text before the block sign", "junk <B \nk=\"v\"\n>\n", true, "B", "k", "v"},
    {"closing sign before a quote is key text", "<B \nk>=\"v\"\n>\n", true, "B", "k>", "v"},
    {"last line without a break is lost", "<B \nk=\"v\"\n>", false, "B", "k", nullptr},
    {"block name without a blank", "<B\nk=\"v\"\n>\n", false, "B", "k", nullptr},
    {"file ends inside a comment", "<B k=\"v\" >\n/* open\n", false, "B", "k", "v"},
    {"zero byte ends the file", std::string("<B k=\"v\" >\n\0<C \n", 16), true, "B", "k", "v"},
    {"later block replaces earlier", "<B a=\"1\" >\n<B b=\"2\" >\n", true, "B", "a", nullptr},
    {"multi-line value with no key", "<B \n\"a\nb\"\n>\n", false, "B", "", nullptr},
};

TEST(ConfigFileReader, CasesOfTheFormat) {
  for (const ReaderCase& c : kReaderCases) {
    SCOPED_TRACE(c.name);
    ConfigFile file;
    EXPECT_EQ(c.read, file.SetText(c.text));
    std::string value = file.GetText(c.block, c.key, "<none>");
    EXPECT_EQ(c.value ? c.value : "<none>", value);
  }
}

TEST(ConfigFileReader, LongLineOfClosingSignsIsReadInOnePass) {
  // Every '>' of the key is followed by a quotation mark at the end of the line. The reader runs on
  // its own thread so that a slow pass fails the wait instead of holding the test.
  const std::string key(16u << 20, '>');
  // The detached thread may outlive the test after a timeout, so it shares ownership of the
  // promise and holds its own copy of the key.
  auto done = std::make_shared<std::promise<std::string>>();
  std::future<std::string> value = done->get_future();
  std::thread([done, key] {
    ConfigFile file;
    bool read = file.SetText("<B \n" + key + "=\"v\"\n>\n");
    done->set_value(read ? file.GetText("B", key, "<none>") : "<not read>");
  }).detach();
  ASSERT_EQ(std::future_status::ready, value.wait_for(std::chrono::seconds(60)));
  EXPECT_EQ("v", value.get());
}

TEST(ConfigFileReader, NumbersAsAtolWithYesAndNo) {
  // A leading "yes" in either case gives 1 whatever follows, while "ye" gives 0. Too many digits
  // stop at the largest 64-bit value, so the last row needs a platform whose long has 64 bits.
  const std::pair<const char*, long> cases[] = {{"2", 2},     {" -7x", -7}, {"abc", 0},  {"yes", 1}, {"YESx", 1},
                                                {"ye", 0},    {"no", 0},    {"No5", 0},  {"n", 0},   {"0", 0},
                                                {"99999999999999999999", 0x7FFFFFFFFFFFFFFF}};
  for (const auto& c : cases) EXPECT_EQ(c.second, ConfigValue::FromText(c.first).number) << c.first;
}

TEST(ConfigFileReader, MissingFileAndNullPath) {
  ConfigFile file;
  EXPECT_FALSE(file.SetSource(nullptr));
  EXPECT_FALSE(file.SetSource("/nonexistent/keyinfo.conf"));
}

std::string Block(int n, const std::string& name, const std::string& state, int type = 3) {
  return "<KeyInfo_" + std::to_string(n) + " keyTypeName=\"" + name + "\" keyDllName=\"lib" + name +
         ".so\" interfaceType=\"" + std::to_string(type) + "\" regeditCsp=\"csp" + name + "\" state=\"" + state +
         "\" >\n";
}

TEST(ConfigHolderList, EnabledBlocksUpToCount) {
  ConfigFile file;
  // The count of 4 shuts out E and F, though E is enabled. B drops out because "no" reads as 0,
  // and C stays because "2" is not 0. That leaves A, C and the second A.
  ASSERT_TRUE(file.SetText("<KeyCount count=\"4\" >\n" + Block(1, "A", "yes") + Block(2, "B", "no") +
                           Block(3, "C", "2") + Block(4, "A", "1", 2) + Block(5, "E", "1") + Block(6, "F", "0")));
  std::vector<KeyConfigEntry> list;
  ASSERT_TRUE(ConfigHolder::EnabledEntries(file, &list));
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ("A", list[0].keyTypeName);
  EXPECT_EQ("C", list[1].keyTypeName);
  EXPECT_EQ("A", list[2].keyTypeName);

  // The first enabled block of a name is used; its key id is its place among the enabled ones.
  KeyTypeInfo a = ConfigHolder::RecordOf(list, "A");
  EXPECT_EQ("1", a.keyId);
  EXPECT_EQ(3, a.interfaceType);
  EXPECT_EQ("libA.so", a.pkcs11Dll);
  EXPECT_EQ("", a.skfDll);
  EXPECT_EQ("cspA", a.regeditCsp);
  EXPECT_EQ("2", ConfigHolder::RecordOf(list, "C").keyId);
  // Interface type 0 marks a name that was not found: B is off, E lies past the count, and " A"
  // differs by its leading blank.
  EXPECT_EQ(0, ConfigHolder::RecordOf(list, "B").interfaceType);
  EXPECT_EQ(0, ConfigHolder::RecordOf(list, "E").interfaceType);
  EXPECT_EQ(0, ConfigHolder::RecordOf(list, " A").interfaceType);
}

TEST(ConfigHolderList, NoCountNoKeyTypes) {
  ConfigFile file;
  ASSERT_TRUE(file.SetText(Block(1, "A", "1")));
  std::vector<KeyConfigEntry> list;
  EXPECT_FALSE(ConfigHolder::EnabledEntries(file, &list));
  // The count is an upper limit: with the largest int and a single block, the list still holds one
  // entry.
  ASSERT_TRUE(file.SetText("<KeyCount count=\"2147483647\" >\n" + Block(1, "A", "1")));
  EXPECT_TRUE(ConfigHolder::EnabledEntries(file, &list));
  EXPECT_EQ(1u, list.size());
}

TEST(ConfigPath, CutBeforeTheLibraryName) {
  EXPECT_EQ("/opt/x/keyinfo.conf", ConfigPathBeside("/opt/x/libQivoCertActiveX.so"));
  // The folder bears the library's name too, so the cut has to fall at the last occurrence.
  EXPECT_EQ("/opt/QivoCertActiveX/keyinfo.conf", ConfigPathBeside("/opt/QivoCertActiveX/libQivoCertActiveX.so.1"));
  EXPECT_EQ("C:\\ctl\\keyinfo.conf", ConfigPathBeside("C:\\ctl\\QivoCertActiveX.dll"));
  // With no library name to cut at, the file name is joined to the whole path.
  EXPECT_EQ("/opt/x/copy.sokeyinfo.conf", ConfigPathBeside("/opt/x/copy.so"));
  EXPECT_EQ("keyinfo.conf", ConfigPathBeside(""));
}

}  // namespace
}  // namespace certactivex
