/*
 * Feeds script text to a ComRegistrar for registering and unregistering, then reads the registry
 * back with plain registry calls. Most tests share one script, so a first registration, a repeated
 * one and a removal can be compared on the same keys. The fixture supplies the two replacements
 * that script names before each test; without them the script would be refused as malformed.
 * Faulty scripts are checked as well, for their error code and for leaving no hive behind.
 */
#include <gtest/gtest.h>

#include "com_test_support.h"
#include "platform/com_registrar.h"
#include "platform/oleauto.h"

namespace {

using comtest::HasKey;
using comtest::ReadText;

class Registrar : public comtest::RootFixture {
 protected:
  void SetUp() override {
    RootFixture::SetUp();
    // The path holds a single quote on purpose: replacement text goes in after quoting is dealt
    // with, so the quote must not end the script's '%MODULE%' string.
    registrar_.AddReplacement(u"MODULE", u"/opt/it's/module.so");
    // The name is lower case here and %APPID% in the script, so the lookup has to ignore case.
    registrar_.AddReplacement(u"appid", u"{00000000-0000-0000-0000-0000000000AA}");
  }
  platform::ComRegistrar registrar_;
};

// Inside quotes, %% stands for one percent sign and '' for one quote. NoRemove keeps a key at
// unregistration, and ForceRemove empties a key before it is written again. Keys without a mark
// are removed at unregistration unless foreign subkeys remain.
const char16_t kScript[] = uR"(HKCR
{
  Test.Thing.1 = s 'Thing %% Class'
  {
    CLSID = s '{00000000-0000-0000-0000-000000000001}'
  }
  NoRemove CLSID
  {
    ForceRemove {00000000-0000-0000-0000-000000000001} = s 'Thing'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
        val Count = d '0x10'
        val Blob = b '0A0B'
      }
      'Quoted ''Name''' = s 'it''s'
    }
  }
  NoRemove AppID
  {
    val Shared = s 'kept by others'
    '%APPID%' = s 'Thing'
  }
}
)";

// Two marker results tell failures apart: 0xFFFFFFFF when the key cannot be opened, 0xFFFFFFFE
// when the value is not a REG_DWORD. type starts at 0, so a value that is not found also ends in
// the second case.
DWORD ReadNumber(const std::u16string& path, const char16_t* name) {
  HKEY key = nullptr;
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xFFFFFFFF;
  RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return type == REG_DWORD ? value : 0xFFFFFFFE;
}

TEST_F(Registrar, WritesKeysValuesAndReplacements) {
  ASSERT_EQ(S_OK, registrar_.StringRegister(kScript));
  const std::u16string cls = u"CLSID\\{00000000-0000-0000-0000-000000000001}";
  EXPECT_EQ(u"Thing % Class", ReadText(HKEY_CLASSES_ROOT, u"Test.Thing.1"));
  EXPECT_EQ(u"{00000000-0000-0000-0000-000000000001}", ReadText(HKEY_CLASSES_ROOT, u"Test.Thing.1\\CLSID"));
  EXPECT_EQ(u"/opt/it's/module.so", ReadText(HKEY_CLASSES_ROOT, cls + u"\\InprocServer32"));
  EXPECT_EQ(u"Apartment", ReadText(HKEY_CLASSES_ROOT, cls + u"\\InprocServer32", u"ThreadingModel"));
  // The script's d '0x10' is read as hexadecimal, hence 16 and not 10.
  EXPECT_EQ(16u, ReadNumber(cls + u"\\InprocServer32", u"Count"));
  EXPECT_EQ(u"it's", ReadText(HKEY_CLASSES_ROOT, cls + u"\\Quoted 'Name'"));
  EXPECT_EQ(u"Thing", ReadText(HKEY_CLASSES_ROOT, u"AppID\\{00000000-0000-0000-0000-0000000000AA}"));
  // Without per-user mode, what is written under HKCR lands in the machine hive and the user hive
  // is not even created.
  EXPECT_TRUE(HiveExists("HKEY_LOCAL_MACHINE"));
  EXPECT_FALSE(HiveExists("HKEY_CURRENT_USER"));
}

TEST_F(Registrar, ForceRemoveDropsStaleSubkeysAndUnregisterKeepsNoRemoveKeys) {
  ASSERT_EQ(S_OK, registrar_.StringRegister(kScript));
  const std::u16string cls = u"CLSID\\{00000000-0000-0000-0000-000000000001}";
  HKEY key = nullptr;
  // Plants a subkey the script does not name below the ForceRemove key; the next registration must
  // clear it.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, (cls + u"\\Stale").c_str(), 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegCloseKey(key);
  // The same below a key without a mark. This one must survive both the second registration and
  // the removal.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Test.Thing.1\\Foreign", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, nullptr));
  RegCloseKey(key);
  ASSERT_EQ(S_OK, registrar_.StringRegister(kScript));
  EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, cls + u"\\Stale"));
  EXPECT_TRUE(HasKey(HKEY_CLASSES_ROOT, cls + u"\\InprocServer32"));

  ASSERT_EQ(S_OK, registrar_.StringUnregister(kScript));
  EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, cls));
  EXPECT_TRUE(HasKey(HKEY_CLASSES_ROOT, u"CLSID"));
  EXPECT_TRUE(HasKey(HKEY_CLASSES_ROOT, u"AppID"));
  // NoRemove protects the key itself, not the values the script put in it: AppID stays while
  // Shared goes.
  EXPECT_EQ(u"<missing>", ReadText(HKEY_CLASSES_ROOT, u"AppID", u"Shared"));
  EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, u"AppID\\{00000000-0000-0000-0000-0000000000AA}"));
  EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, u"Test.Thing.1\\CLSID"));
  EXPECT_TRUE(HasKey(HKEY_CLASSES_ROOT, u"Test.Thing.1\\Foreign")) << "a key with subkeys not in the script stays";
  EXPECT_EQ(S_OK, registrar_.StringUnregister(kScript)) << "unregistering twice finds nothing to remove";
}

TEST_F(Registrar, DeleteMarkRemovesInsteadOfWriting) {
  // Old gets a subkey first, so Delete has to remove a whole tree and not just an empty key.
  ASSERT_EQ(S_OK, registrar_.StringRegister(u"HKCU { Software { Old { Inner } } }"));
  ASSERT_EQ(S_OK, registrar_.StringRegister(u"HKCU { NoRemove Software { Delete Old } }"));
  EXPECT_FALSE(HasKey(HKEY_CURRENT_USER, u"Software\\Old"));
  EXPECT_TRUE(HasKey(HKEY_CURRENT_USER, u"Software"));
}

TEST_F(Registrar, PerUserModeWritesTheUsersClasses) {
  // The mode stays set for the later StringUnregister, which therefore removes from the same hive
  // that was written.
  registrar_.SetPerUser(true);
  ASSERT_EQ(S_OK, registrar_.StringRegister(kScript));
  EXPECT_FALSE(HiveExists("HKEY_LOCAL_MACHINE"));
  EXPECT_EQ(u"Thing", ReadText(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}"));
  // HKCR also shows the user's classes, so readers of HKCR find the class without knowing which
  // hive holds it.
  EXPECT_EQ(u"Thing", ReadText(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}"));
  ASSERT_EQ(S_OK, registrar_.StringUnregister(kScript));
  EXPECT_FALSE(HasKey(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}"));
}

TEST_F(Registrar, MalformedScriptsWriteNothing) {
  std::u16string deep = u"HKCU {";
  // The root brace and 40 nested ones make 41 open braces, matched by 41 closing ones. The script
  // is balanced, so depth is its one fault.
  for (int i = 0; i < 40; ++i) deep += u" K {";
  for (int i = 0; i < 41; ++i) deep += u" }";
  // Each row holds a single fault. For example, 4294967296 is 2^32, one more than a DWORD can
  // hold, and 'ABC' has three hex digits, which leaves half a byte.
  const struct {
    const char* name;
    std::u16string script;
  } cases[] = {
      {"missing closing brace", u"HKCR { Key = s 'v' "},
      {"unknown root", u"HKXX { Key }"},
      {"unknown value type", u"HKCR { Key = q 'v' }"},
      {"unterminated quote", u"HKCR { Key = s 'v }"},
      {"unknown replacement", u"HKCR { Key = s '%NOPE%' }"},
      {"unclosed replacement", u"HKCR { Key = s '%MODULE' }"},
      {"number out of range", u"HKCR { Key { val N = d '4294967296' } }"},
      {"odd binary", u"HKCR { Key { val B = b 'ABC' } }"},
      {"value without data", u"HKCR { Key = s }"},
      {"val without a name", u"HKCR { K { val = s 'y' } }"},
      {"nesting too deep", deep},
      {"stray text", u"HKCR { Key } extra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DISP_E_EXCEPTION, registrar_.StringRegister(c.script.c_str()));
    EXPECT_EQ(DISP_E_EXCEPTION, registrar_.StringUnregister(c.script.c_str()));
  }
  // Some rows, such as the one with stray text, have well-formed keys before the fault. No hive
  // may exist even so, which means a script is checked to its end before its first write.
  EXPECT_FALSE(HiveExists("HKEY_LOCAL_MACHINE"));
  EXPECT_FALSE(HiveExists("HKEY_CURRENT_USER"));
  // A null script is an argument error and is reported differently from a script that does not
  // parse.
  EXPECT_EQ(E_INVALIDARG, registrar_.StringRegister(nullptr));
}

}  // namespace
