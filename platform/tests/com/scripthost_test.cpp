/*
 * Runs the script host as a separate program against a test COM server and judges it by exit code,
 * standard output, standard error and the keys left in the registry. Tests that call objects
 * register the server first, because the host finds classes and their type library through the
 * registry. The fixture's helpers start the host and list a hive's keys, so whole key sets can be
 * compared before and after a command. Failure paths are covered too: a type library that cannot
 * be registered, wrong arguments, unsafe classes and modules that cannot serve.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "com_test_support.h"

namespace {

using comtest::HostRun;
using comtest::RunHost;

// These paths start below the hive root, so the same strings serve for the machine hive and for
// the user hive.
const std::string kClass = "Software\\Classes\\CLSID\\{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A61}";
const std::string kPlain = "Software\\Classes\\CLSID\\{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A62}";
const std::string kLib = "Software\\Classes\\TypeLib\\{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A5B}";
const std::string kItf = "Software\\Classes\\Interface\\{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A60}";

// Every key the test server's registration writes, below the hive root.
std::set<std::string> ServerKeys() {
  // Parent keys are listed too, since the tests compare for equality and one key more or less
  // fails them. kPlain has no Implemented Categories key; the page mode tests depend on that
  // difference from kClass.
  return {"Software",
          "Software\\Classes",
          "Software\\Classes\\AppID",
          "Software\\Classes\\AppID\\{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A63}",
          "Software\\Classes\\CLSID",
          kClass,
          kClass + "\\Implemented Categories",
          kClass + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}",
          kClass + "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}",
          kClass + "\\InprocServer32",
          kClass + "\\ProgID",
          kClass + "\\Programmable",
          kClass + "\\TypeLib",
          kClass + "\\Version",
          kClass + "\\VersionIndependentProgID",
          kPlain,
          kPlain + "\\InprocServer32",
          kPlain + "\\TypeLib",
          "Software\\Classes\\Interface",
          kItf,
          kItf + "\\ProxyStubClsid",
          kItf + "\\ProxyStubClsid32",
          kItf + "\\TypeLib",
          "Software\\Classes\\SuiteTest.ComPlain",
          "Software\\Classes\\SuiteTest.ComPlain\\CLSID",
          "Software\\Classes\\SuiteTest.ComProbe",
          "Software\\Classes\\SuiteTest.ComProbe\\CurVer",
          "Software\\Classes\\SuiteTest.ComProbe.1",
          "Software\\Classes\\SuiteTest.ComProbe.1\\CLSID",
          "Software\\Classes\\TypeLib",
          kLib,
          kLib + "\\1.0",
          kLib + "\\1.0\\0",
          kLib + "\\1.0\\0\\win64",
          kLib + "\\1.0\\FLAGS",
          kLib + "\\1.0\\HELPDIR"};
}

// The keys that stay after unregistration: the shared parents.
const std::set<std::string> kLeftAfterUnregister = {
    "Software",         "Software\\Classes",           "Software\\Classes\\AppID",
    "Software\\Classes\\CLSID", "Software\\Classes\\Interface", "Software\\Classes\\TypeLib"};

// Builds the exact block the host prints for a call with a result. Answer("Echo", "hi") gives the
// lines "=== answer Echo", "hi" and "=== end", each ended by a newline, so blocks can be joined to
// match several calls.
std::string Answer(const std::string& method, const std::string& text) {
  return "=== answer " + method + "\n" + text + "\n=== end\n";
}

class ScriptHost : public comtest::RootFixture {
 protected:
  // Fails the test when the host's standard error holds a leak report, even where a nonzero exit
  // is expected and the exit code alone would not show it. The check does not stop the test, so
  // the caller still gets the output.
  HostRun Run(const std::vector<std::string>& args) {
    HostRun run = RunHost(args);
    EXPECT_TRUE(run.err.find("LeakSanitizer") == std::string::npos) << run.err;
    return run;
  }
  // Options go between the verb and the module path, as in "register --user <module>". A failed
  // ASSERT leaves this helper but not the calling test, which goes on.
  void Register(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"register"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(comtest::ProbePath());
    HostRun run = Run(args);
    ASSERT_EQ(0, run.exit) << run.err;
  }
  std::set<std::string> Keys(const std::string& hive) {
    std::set<std::string> keys = HiveKeys(hive);
    // The empty path is taken out because ServerKeys() and kLeftAfterUnregister have no such entry
    // and are compared for equality.
    keys.erase("");
    return keys;
  }
};

TEST_F(ScriptHost, MachineRegistrationWritesExactlyTheServersKeys) {
  Register();
  EXPECT_EQ(ServerKeys(), Keys("HKEY_LOCAL_MACHINE"));
  EXPECT_FALSE(HiveExists("HKEY_CURRENT_USER"));
  HKEY stale = nullptr;
  // A leftover from an earlier registration is imitated here. The second Register() has to clear
  // it, or the key sets differ by this one path.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                           u"Software\\Classes\\CLSID\\{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A61}\\Stale",
                                           0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &stale, nullptr));
  RegCloseKey(stale);
  Register();
  EXPECT_EQ(ServerKeys(), Keys("HKEY_LOCAL_MACHINE")) << "one class key, the stale subkey gone";
  HostRun run = Run({"unregister", comtest::ProbePath()});
  ASSERT_EQ(0, run.exit) << run.err;
  EXPECT_EQ(kLeftAfterUnregister, Keys("HKEY_LOCAL_MACHINE"));
}

TEST_F(ScriptHost, PerUserRegistrationAndTheCommandLineRule) {
  Register({"--user"});
  std::set<std::string> machine = Keys("HKEY_LOCAL_MACHINE");
  EXPECT_TRUE(machine.empty()) << machine.size();
  EXPECT_EQ(ServerKeys(), Keys("HKEY_CURRENT_USER"));
  // The machine hive was just found empty, so this call can succeed through the user's
  // registration alone.
  HostRun call = Run({"call", "SuiteTest.ComProbe", "Echo", "per user"});
  EXPECT_EQ(Answer("Echo", "per user"), call.out);
  ASSERT_EQ(0, Run({"unregister", "--user", comtest::ProbePath()}).exit);
  EXPECT_EQ(kLeftAfterUnregister, Keys("HKEY_CURRENT_USER"));

  // The command line asks for a per-user install when the whole text is "user", in any case.
  // "users" and "user " with a trailing blank do not match and install for the machine.
  const struct {
    const char* commandLine;
    bool perUser;
  } cases[] = {{"USER", true}, {"users", false}, {"user ", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandLine);
    ASSERT_EQ(0, Run({"install", comtest::ProbePath(), c.commandLine}).exit);
    EXPECT_EQ(c.perUser, comtest::HasKey(HKEY_CURRENT_USER, u"Software\\Classes\\SuiteTest.ComProbe.1"));
    // Checking the other hive as well catches an install that writes to both.
    EXPECT_EQ(!c.perUser, comtest::HasKey(HKEY_LOCAL_MACHINE, u"Software\\Classes\\SuiteTest.ComProbe.1"));
    // Each pass removes what it installed, with the same command line. Otherwise a key left by one
    // row would answer the checks of the next.
    ASSERT_EQ(0, Run({"uninstall", comtest::ProbePath(), c.commandLine}).exit);
    // HKCR shows the classes of both hives, so one lookup covers either row type.
    EXPECT_FALSE(comtest::HasKey(HKEY_CLASSES_ROOT, u"SuiteTest.ComProbe.1"));
  }
}

TEST_F(ScriptHost, AFailingTypeLibraryRegistrationIsUndoneByInstall) {
  // With this setting the server's type library registration fails, which brings registration down
  // halfway, after the class keys are written.
  const std::vector<std::string> fails = {"TOKENSUITE_COM_TYPELIB_REGISTRY_FAILS=1"};
  HostRun install = RunHost({"install", comtest::ProbePath()}, fails);
  EXPECT_EQ(1, install.exit);
  EXPECT_NE(std::string::npos, install.err.find("TYPE_E_REGISTRYACCESS")) << install.err;
  // The undoing unregistration stops at the type library it finds unregistered, before the module
  // script: the class keys are gone, the module script's AppID stays.
  EXPECT_EQ((std::set<std::string>{"Software", "Software\\Classes", "Software\\Classes\\AppID",
                                   "Software\\Classes\\AppID\\{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A63}",
                                   "Software\\Classes\\CLSID"}),
            Keys("HKEY_LOCAL_MACHINE"));
  // A plain register meets the same failure but has no undoing step, so its class key is still
  // there while the library key was never made.
  HostRun plain = RunHost({"register", comtest::ProbePath()}, fails);
  EXPECT_EQ(1, plain.exit);
  EXPECT_TRUE(Keys("HKEY_LOCAL_MACHINE").count(kClass)) << "DllRegisterServer alone keeps what it wrote";
  EXPECT_FALSE(Keys("HKEY_LOCAL_MACHINE").count(kLib));
}

TEST_F(ScriptHost, CallsGiveWindowsResults) {
  Register();
  const std::string probe = "SuiteTest.ComProbe";
  // How arguments are written: plain text is passed as a string, a leading # makes a long, null
  // passes a null string, and \null passes the word itself. A class may be named by ProgID or by
  // CLSID in braces.
  const struct {
    const char* name;
    // Some rows turn on conversion. "12" and #30 are added to 42, so the text is converted to a
    // long. 2147483648 does not fit a signed long, and doubled it is 2^32, which wraps to 0 in 32
    // bits. #-2147467259 is 0x80004005 as a signed number, so Fail hands back E_FAIL.
    std::vector<std::string> args;
    // 0 is success, including calls with a null result or none; 1 is a failed lookup, creation or
    // call; 2 is an argument the host cannot read; 3 is a class refused in page mode.
    int exit;
    // Compared as a whole, so a failing call must print nothing here.
    std::string out;
    std::string err;  // a part of standard error
  } cases[] = {
      {"any case", {"call", probe, "eCHO", "hi"}, 0, Answer("eCHO", "hi"), ""},
      {"reversed arguments", {"call", probe, "Concat", "a", "b"}, 0, Answer("Concat", "ab"), ""},
      {"text to long", {"call", probe, "Add", "12", "#30"}, 0, Answer("Add", "42"), ""},
      {"unsigned", {"call", probe, "Twice", "2147483648"}, 0, Answer("Twice", "0"), ""},
      {"UTF-8 and the CLSID", {"call", "{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A61}", "Echo", "签名 ✓"}, 0,
       Answer("Echo", "签名 ✓"), ""},
      {"null result", {"call", probe, "LeaveNull", "x"}, 0, "=== null LeaveNull\n", ""},
      {"null argument", {"call", probe, "Length", "null"}, 0, Answer("Length", "-1"), ""},
      {"escaped null", {"call", probe, "Echo", "\\null"}, 0, Answer("Echo", "null"), ""},
      {"no result", {"call", probe, "Fail", "#0"}, 0, "=== done Fail\n", ""},
      {"type mismatch", {"call", probe, "Add", "12abc", "#1"}, 1, "", "0x80020005 DISP_E_TYPEMISMATCH (argument 1)"},
      {"missing argument", {"call", probe, "Add", "#1"}, 1, "", "DISP_E_BADPARAMCOUNT"},
      {"unknown name", {"call", probe, "Nope"}, 1, "", "DISP_E_UNKNOWNNAME"},
      {"failing method", {"call", probe, "Fail", "#-2147467259"}, 1, "", "0x80004005 E_FAIL (raised by the method)"},
      {"unknown ProgID", {"call", "SuiteTest.Missing", "Echo", "x"}, 1, "", "CO_E_CLASSSTRING"},
      {"unknown CLSID", {"call", "{00000000-0000-0000-0000-0000000000FF}", "Echo", "x"}, 1, "", "REGDB_E_CLASSNOTREG"},
      {"before CoInitialize", {"call", "--no-init", probe, "Echo", "x"}, 1, "", "CO_E_NOTINITIALIZED"},
      {"bad long", {"call", probe, "Add", "#1x", "#2"}, 2, "", "not a long"},
      {"page mode, safe object", {"call", "--page", probe, "Echo", "page"}, 0, Answer("Echo", "page"), ""},
      {"page mode, unsafe class", {"call", "--page", "SuiteTest.ComPlain", "Echo", "x"}, 3, "",
       "not safe for scripting"},
      {"host mode, plain class", {"call", "SuiteTest.ComPlain", "Echo", "x"}, 0, Answer("Echo", "x"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun run = Run(c.args);
    EXPECT_EQ(c.exit, run.exit) << run.err;
    EXPECT_EQ(c.out, run.out);
    // Matching a part leaves the wording around the error name free to change.
    EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err;
  }
}

TEST_F(ScriptHost, ScriptFilesListsAndCategoriesWithoutObjectSafety) {
  Register();
  std::string script = root_ + "/calls.txt";
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the host opens the file. The lines cover a comment, a blank line, leading blanks, a
  // quoted argument with a space, \" inside quotes, and a quoted "null", which stays a word and
  // does not become a null argument.
  std::ofstream(script) << "# a comment line\n"
                           "\n"
                           "Describe \"two words\" #5 7\n"
                           "  echo \"say \\\"hi\\\"\"\n"
                           "Echo \"null\"\n";
  HostRun run = Run({"run", "SuiteTest.ComProbe", script});
  EXPECT_EQ(0, run.exit) << run.err;
  // The three answers must come in file order. The method name is echoed as the script wrote it,
  // so "echo" stays lower case.
  EXPECT_EQ(Answer("Describe", "two words|5|7") + Answer("echo", "say \"hi\"") + Answer("Echo", "null"), run.out);

  HostRun list = Run({"list", "SuiteTest.ComProbe"});
  EXPECT_EQ(0, list.exit) << list.err;
  // The searched text ends with a newline, so nothing may follow it on the line. Echo shows a
  // result type and a help text, Twice has no help text and Fail no result type.
  EXPECT_NE(std::string::npos, list.out.find("   1  Echo(BSTR text) -> BSTR  \"回显文本\"\n"));
  EXPECT_NE(std::string::npos, list.out.find("   4  Twice(ULONG value) -> ULONG\n"));
  EXPECT_NE(std::string::npos, list.out.find("   9  Fail(long code)  \"Answers the code as its HRESULT\"\n"));

  HKEY key = nullptr;
  // Adds by hand the category key that registration leaves out for this class. Page mode refuses
  // the class with exit code 3 without it, so the registry entry alone turns the answer into a
  // success.
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CLASSES_ROOT,
                            u"CLSID\\{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A62}\\Implemented Categories\\"
                            u"{7DD95801-9882-11CF-9FA9-00AA006C42C4}",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegCloseKey(key);
  HostRun page = Run({"call", "--page", "SuiteTest.ComPlain", "Echo", "marked safe"});
  EXPECT_EQ(0, page.exit) << page.err;
  EXPECT_EQ(Answer("Echo", "marked safe"), page.out);
}

TEST_F(ScriptHost, UnregisteredTypeLibraryAndBrokenModules) {
  Register();
  // The class keys stay and just the library goes. The call then gets past finding the class and
  // fails on the type library it needs.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, u"TypeLib\\{5E1A1B7C-2C3D-4E5F-8A9B-0C1D2E3F4A5B}"));
  HostRun run = Run({"call", "SuiteTest.ComProbe", "Echo", "x"});
  EXPECT_EQ(1, run.exit);
  EXPECT_NE(std::string::npos, run.err.find("TYPE_E_LIBNOTREGISTERED")) << run.err;

  // The next two runs fail at different steps: a file that is not there cannot be loaded, while
  // the plain module loads but lacks the entry point.
  HostRun missing = Run({"register", root_ + "/missing.dll"});
  EXPECT_EQ(1, missing.exit);
  EXPECT_NE(std::string::npos, missing.err.find("cannot load")) << missing.err;
  HostRun plain = Run({"register", comtest::PlainModulePath()});
  EXPECT_EQ(1, plain.exit);
  EXPECT_NE(std::string::npos, plain.err.find("has no DllRegisterServer")) << plain.err;
  // An unknown verb gives 2, the same code as an unreadable argument, and not the 1 of a failed
  // operation.
  EXPECT_EQ(2, Run({"frobnicate"}).exit);
}

}  // namespace
