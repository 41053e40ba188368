// The built signing module as the system's registration tool and a page drive it, through the script
// host: exports and linked names, registration, dispatch by the type library, and the object's log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "MethodTable.h"
#include "ModuleFolder.h"
#include "platform/tests/com/com_test_support.h"
#include "signcom/tests/helpers/Command.h"
#include "signcom/tests/helpers/JsonReply.h"

namespace module_test {
namespace {

using signcom_test::ParseJson;

namespace fs = std::filesystem;
using comtest::HostRun;
using signcom_test::CommandOutput;

// Drives the built module through a separate script host process and compares exit codes, printed
// text, hive keys and log lines with exact expectations. SetUp puts a module folder and a copy of
// the host under root_. A test then registers or installs through Run and reads the hives back
// with Keys or OwnKeys, with RegisteredKeys as the shared expectation. Calls by ProgID need a
// registration first. The two tests on exports and imports start no host and read the binaries
// with nm and readelf.
const std::string kClass = "Software\\Classes\\CLSID\\{bdfd300f-7bbd-4e1e-bc96-2cbee4e4142b}";
const std::string kLib = "Software\\Classes\\TypeLib\\{4B5BA261-C549-44BE-A7FE-824B8038F8B8}";
const std::string kItf = "Software\\Classes\\Interface\\{40CDD9D2-F577-4F35-BAA6-3859AE7185D9}";
// The UTF-16 twin of kClass. The narrow form is compared with hive listings and the wide form goes
// to the registry calls, so a change to one has to be made in the other.
const std::u16string kClassKey = u"Software\\Classes\\CLSID\\{bdfd300f-7bbd-4e1e-bc96-2cbee4e4142b}";

// Keys that the registration shares with other servers. They stay behind after an unregistration,
// so the tests either expect exactly this set afterwards or take it out through OwnKeys.
const std::set<std::string> kParents = {"Software", "Software\\Classes", "Software\\Classes\\CLSID",
                                        "Software\\Classes\\Interface", "Software\\Classes\\TypeLib"};

// Every key the registration writes below the hive root.
std::set<std::string> RegisteredKeys() {
  // The parents are part of the set because Keys lists intermediate keys too, and the comparisons
  // are exact in both directions: a missing key fails as well as an extra one.
  std::set<std::string> keys = kParents;
  for (const char* sub :
       {"", "\\Implemented Categories", "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}",
        "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}", "\\InprocServer32", "\\ProgID",
        "\\Programmable", "\\TypeLib", "\\Version", "\\VersionIndependentProgID"})
    keys.insert(kClass + sub);
  for (const char* sub : {"", "\\ProxyStubClsid", "\\ProxyStubClsid32", "\\TypeLib"}) keys.insert(kItf + sub);
  for (const char* sub : {"", "\\1.0", "\\1.0\\0", "\\1.0\\0\\win64", "\\1.0\\FLAGS", "\\1.0\\HELPDIR"})
    keys.insert(kLib + sub);
  // The ProgID keys lie directly under Classes, outside the class key, so an unregistration has to
  // remove them separately.
  for (const char* key : {"SignCom", "SignCom\\CurVer", "SignCom.1", "SignCom.1\\CLSID"})
    keys.insert(std::string("Software\\Classes\\") + key);
  return keys;
}

// Makes the output of a command comparable whatever its order. Repeated lines collapse and empty
// ones are dropped, so "b\na\n\na\n" gives {a, b}.
std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  return lines;
}

// The text between "=== answer METHOD" and "=== end".
std::string AnswerOf(const std::string& out) {
  // The first newline ends the head line. The end is searched from the back, so an answer with
  // line breaks of its own stays whole. In "=== answer M\n{}\n=== end" the newlines are at 12 and
  // 15, and substr(13, 2) gives "{}".
  size_t start = out.find('\n');
  size_t end = out.rfind("\n=== end");
  if (start == std::string::npos || end == std::string::npos || end < start) return "";
  return out.substr(start + 1, end - start - 1);
}

class ModuleHost : public comtest::RootFixture {
 protected:
  void SetUp() override {
    // The base goes first because everything below is built under root_. TearDown undoes the steps
    // in the opposite order.
    RootFixture::SetUp();
    module_ = ModuleIn(MakeModuleFolder(root_ + "/ctl"));
    // The daily log goes beside the host program: a copy of it in the test's root.
    fs::create_directories(root_ + "/host");
    host_ = root_ + "/host/scripthost";
    // The built path is kept before the variable is overwritten, so that TearDown can put it back.
    builtHost_ = comtest::HostPath();
    fs::copy_file(builtHost_, host_);
    setenv("SUITE_SCRIPTHOST", host_.c_str(), 1);
  }
  void TearDown() override {
    // The variable belongs to the whole test process. Without this, later tests would be pointed
    // at a host copy inside this test's root.
    setenv("SUITE_SCRIPTHOST", builtHost_.c_str(), 1);
    RootFixture::TearDown();
  }
  // Starts the host once with the given arguments and extra NAME=VALUE settings. A sanitizer
  // report on the error stream fails the test whatever the exit code, which matters where a test
  // expects exit code 1. The check is an EXPECT, so the run is still returned to the caller.
  HostRun Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    HostRun run = comtest::RunHost(args, env);
    EXPECT_EQ(std::string::npos, run.err.find("Sanitizer")) << run.err;
    return run;
  }
  // The ASSERT leaves this helper and not the calling test, which runs on after a failed
  // registration and is still reported as failed.
  void Register() { ASSERT_EQ(0, Run({"register", module_}).exit); }
  std::set<std::string> Keys(const std::string& hive) {
    // The entry with the empty name is dropped, so that the set can be compared with
    // RegisteredKeys, which lists keys below the root.
    std::set<std::string> keys = HiveKeys(hive);
    keys.erase("");
    return keys;
  }
  // The keys of the hive that belong to the server alone.
  std::set<std::string> OwnKeys(const std::string& hive) {
    // With the shared parents gone, a hive that holds nothing of the server compares equal to an
    // empty set, even if Software\Classes is still there.
    std::set<std::string> keys = Keys(hive);
    for (const std::string& parent : kParents) keys.erase(parent);
    return keys;
  }
  // The daily log beside the host (the one file of the run's day).
  std::string DailyLog() {
    // rfind with position 0 tests for a prefix, which passes over the host program in the same
    // folder. Without a matching file the result is empty, and the caller then finds no messages.
    for (const auto& entry : fs::directory_iterator(root_ + "/host"))
      if (entry.path().filename().string().rfind("SignBenchCom_", 0) == 0) {
        // Binary mode keeps the GBK bytes and carriage returns as written. The caller strips the
        // returns itself.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
      }
    return "";
  }

  std::string module_;
  std::string host_;
  std::string builtHost_;
};

TEST_F(ModuleHost, ExportsExactlyTheFiveEntryPointsAndCarriesItsFileVersion) {
  // nm prints address, type and name for a defined symbol, hence the third column. A further
  // symbol that becomes visible in the dynamic table fails the test, as does a missing one.
  std::string defined = CommandOutput("nm -D --defined-only '" + BuiltModule() + "' | awk '{print $3}'");
  EXPECT_EQ((std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInstall", "DllRegisterServer",
                                   "DllUnregisterServer"}),
            Lines(defined));
  // The plain library name is looked up beside the built module. canonical follows links, so the
  // name compared is that of the real file, with the version in it.
  std::string linked = fs::path(BuiltModule()).parent_path() / "libSignBenchCom.so";
  EXPECT_EQ("libSignBenchCom.so.1.0.1.18", fs::canonical(linked).filename().string());
}

TEST_F(ModuleHost, TakesExactlyTheElevenCallsOfTheClientLibrary) {
  std::string needed = CommandOutput("readelf -d '" + BuiltModule() + "' | grep NEEDED");
  EXPECT_NE(std::string::npos, needed.find("[libQivoClientAPI.so")) << needed;
  // Intersects what the module leaves undefined with what the client library defines. An undefined
  // symbol has no address, so its name is in column 2, while a defined one has it in column 3.
  // Both lists are sorted because comm needs sorted input, and comm -12 keeps the lines found in
  // both. Undefined symbols from other libraries, such as the C runtime, drop out this way.
  std::string taken =
      CommandOutput("nm -D --undefined-only '" + BuiltModule() +
                    "' | awk '{print $2}' | sort > undefined.txt && nm -D --defined-only '" + BuiltClientLibrary() +
                    "' | awk '{print $3}' | sort | comm -12 undefined.txt - && rm undefined.txt");
  EXPECT_EQ(
      (std::set<std::string>{"InitServerConnectEx", "SetConfigConnectServer", "SetConfigFilePath", "SetServerInfoEx",
                             "ApplyTimeStampGEx", "VerifyTimeStampGEx", "VerifyAttachSignGEx", "GetCertInfoEx",
                             "SymmDecryptOutKeyFileGEx", "GetErrorMessageEx", "FinalizeServerConnectEx"}),
      Lines(taken));
}

TEST_F(ModuleHost, MachineRegistrationWritesTheClassProgIdsCategoriesAndTypeLibrary) {
  Register();
  EXPECT_EQ(RegisteredKeys(), Keys("HKEY_LOCAL_MACHINE"));
  // A machine registration must not even create the user hive.
  EXPECT_FALSE(HiveExists("HKEY_CURRENT_USER"));
  const std::u16string classes = u"Software\\Classes\\";
  // A null name reads the default value of the key. The comparison is exact, so letter case
  // counts: the class refers to its type library in lower case, while the library's own key is
  // spelled in upper case.
  const struct {
    std::u16string key;
    const char16_t* name;
    std::u16string value;
  } values[] = {
      {classes + u"SignCom.1", nullptr, u"SignCom class"},
      {classes + u"SignCom.1\\CLSID", nullptr, u"{bdfd300f-7bbd-4e1e-bc96-2cbee4e4142b}"},
      {classes + u"SignCom", nullptr, u"SignCom class"},
      {classes + u"SignCom\\CurVer", nullptr, u"SignCom.1"},
      {kClassKey, nullptr, u"SignCom class"},
      {kClassKey + u"\\ProgID", nullptr, u"SignCom.1"},
      {kClassKey + u"\\VersionIndependentProgID", nullptr, u"SignCom"},
      {kClassKey + u"\\InprocServer32", nullptr, fs::canonical(module_).u16string()},
      {kClassKey + u"\\InprocServer32", u"ThreadingModel", u"Apartment"},
      {kClassKey + u"\\TypeLib", nullptr, u"{4b5ba261-c549-44be-a7fe-824b8038f8b8}"},
      {kClassKey + u"\\Version", nullptr, u"1.0"},
      {classes + u"TypeLib\\{4B5BA261-C549-44BE-A7FE-824B8038F8B8}\\1.0\\0\\win64", nullptr,
       fs::canonical(module_).u16string()},
  };
  // The paths are expected in canonical form, so a registration that wrote a path through a link
  // would differ here.
  for (const auto& v : values)
    EXPECT_EQ(v.value, comtest::ReadText(HKEY_LOCAL_MACHINE, v.key, v.name)) << fs::path(v.key).string();

  // A second registration replaces the class key whole.
  HKEY stale = nullptr;
  // Stale is not in RegisteredKeys. If the second registration only wrote over the existing
  // values, this key would survive and the comparison after it would fail.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kClassKey + u"\\Stale").c_str(), 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &stale, nullptr));
  RegCloseKey(stale);
  Register();
  EXPECT_EQ(RegisteredKeys(), Keys("HKEY_LOCAL_MACHINE"));

  ASSERT_EQ(0, Run({"unregister", module_}).exit);
  EXPECT_EQ(kParents, Keys("HKEY_LOCAL_MACHINE")) << "both ProgIDs, the class and its type library gone";
}

TEST_F(ModuleHost, InstallPerUserOnlyForTheWordUser) {
  // The word is matched as a whole and without regard to case. "USER" selects the user hive, while
  // one letter more or a trailing blank falls back to the machine.
  const struct {
    const char* commandLine;  // null: none
    bool perUser;
  } cases[] = {{"USER", true}, {"users", false}, {"user ", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandLine ? c.commandLine : "(null)");
    // The uninstall gets the same word as the install, so both work on the same hive. The null row
    // leaves the argument out altogether.
    std::vector<std::string> install{"install", module_}, uninstall{"uninstall", module_};
    if (c.commandLine) install.push_back(c.commandLine), uninstall.push_back(c.commandLine);
    ASSERT_EQ(0, Run(install).exit);
    std::set<std::string> own = RegisteredKeys();
    for (const std::string& parent : kParents) own.erase(parent);
    // The two checks mirror each other: the full set of keys must be in one hive and nothing of it
    // in the other.
    EXPECT_EQ(c.perUser ? own : std::set<std::string>(), OwnKeys("HKEY_CURRENT_USER"));
    EXPECT_EQ(c.perUser ? std::set<std::string>() : own, OwnKeys("HKEY_LOCAL_MACHINE"));
    // Creation by ProgID has to work from whichever hive the keys went to.
    EXPECT_EQ(0, Run({"call", "SignCom", "getVersion"}).exit);
    ASSERT_EQ(0, Run(uninstall).exit);
    // The classes root shows user and machine registrations together, so one check serves both
    // kinds of install.
    EXPECT_FALSE(comtest::HasKey(HKEY_CLASSES_ROOT, u"SignCom.1"));
    EXPECT_FALSE(comtest::HasKey(HKEY_CLASSES_ROOT, u"CLSID\\{bdfd300f-7bbd-4e1e-bc96-2cbee4e4142b}"));
  }
}

TEST_F(ModuleHost, PerUserTypeLibraryFallsBackToTheMachineWithoutTheUserCalls) {
  // Hides the two per-user type library calls from the module in the host process. The class keys
  // still go to the user hive, and the type library lands in the machine hive.
  const std::vector<std::string> hidden = {"TOKENSUITE_HIDDEN_EXPORTS=RegisterTypeLibForUser,UnRegisterTypeLibForUser"};
  ASSERT_EQ(0, Run({"install", module_, "user"}, hidden).exit);
  EXPECT_TRUE(OwnKeys("HKEY_CURRENT_USER").count(kClass + "\\InprocServer32"));
  EXPECT_FALSE(OwnKeys("HKEY_CURRENT_USER").count(kLib));
  EXPECT_TRUE(OwnKeys("HKEY_LOCAL_MACHINE").count(kLib + "\\1.0\\0\\win64"));
  EXPECT_EQ(0, Run({"call", "SignCom", "getVersion"}).exit);
  // The uninstall runs with the same calls hidden, so it takes the same fallback as the install.
  // Both hives are checked because the install wrote to both.
  ASSERT_EQ(0, Run({"uninstall", module_, "user"}, hidden).exit);
  EXPECT_EQ(std::set<std::string>(), OwnKeys("HKEY_CURRENT_USER"));
  EXPECT_EQ(std::set<std::string>(), OwnKeys("HKEY_LOCAL_MACHINE"));
}

TEST_F(ModuleHost, AFailedRegistrationInsideInstallIsUndone) {
  // Makes the type library step fail. The test contrasts the plain registration, which leaves its
  // earlier keys in place, with the install, which takes them back.
  const std::vector<std::string> fails = {"TOKENSUITE_COM_TYPELIB_REGISTRY_FAILS=1"};
  // DllRegisterServer alone stops at the type library and leaves what it wrote.
  HostRun plain = Run({"register", module_}, fails);
  EXPECT_EQ(1, plain.exit);
  EXPECT_TRUE(OwnKeys("HKEY_LOCAL_MACHINE").count(kClass + "\\InprocServer32"));
  // Unregistration removes the keys, then stops at the type library that is not registered.
  EXPECT_EQ(1, Run({"unregister", module_}).exit);
  // An ASSERT, because the checks after the installs mean nothing unless both start from a hive
  // without leftovers.
  ASSERT_EQ(std::set<std::string>(), OwnKeys("HKEY_LOCAL_MACHINE"));

  HostRun machine = Run({"install", module_}, fails);
  EXPECT_EQ(1, machine.exit);
  EXPECT_NE(std::string::npos, machine.err.find("TYPE_E_REGISTRYACCESS")) << machine.err;
  EXPECT_EQ(std::set<std::string>(), OwnKeys("HKEY_LOCAL_MACHINE")) << "scripts and categories written, then removed";

  HostRun user = Run({"install", module_, "user"}, fails);
  EXPECT_EQ(1, user.exit);
  // Both hives are checked, so keys left in either of them would show.
  EXPECT_EQ(std::set<std::string>(), OwnKeys("HKEY_CURRENT_USER"));
  EXPECT_EQ(std::set<std::string>(), OwnKeys("HKEY_LOCAL_MACHINE"));
}

TEST_F(ModuleHost, WithoutTheCategoryManagerTheCategoriesAreSkipped) {
  const std::vector<std::string> none = {"TOKENSUITE_COM_NO_CATEGORY_MANAGER=1"};
  ASSERT_EQ(0, Run({"register", module_}, none).exit);
  std::set<std::string> expected = RegisteredKeys();
  // erase returns the iterator after the removed element, which keeps the loop valid. Three keys
  // go: the category container and the two categories below it.
  for (auto it = expected.begin(); it != expected.end();)
    it = it->find("Implemented Categories") != std::string::npos ? expected.erase(it) : std::next(it);
  EXPECT_EQ(expected, Keys("HKEY_LOCAL_MACHINE"));
  ASSERT_EQ(0, Run({"unregister", module_}, none).exit);
  EXPECT_EQ(kParents, Keys("HKEY_LOCAL_MACHINE"));
}

TEST_F(ModuleHost, TheTypeLibraryGivesDispidsAndHelpStrings) {
  Register();
  HostRun list = Run({"list", "SignCom"});
  ASSERT_EQ(0, list.exit) << list.err;
  std::istringstream lines(list.out);
  std::string line;
  // Rows and printed lines are read in step, so the listing must also have the order of the method
  // table.
  for (const MethodRow& row : Methods()) {
    ASSERT_TRUE(std::getline(lines, line)) << row.name;
    std::ostringstream head;
    // width holds for the next insertion only, so it pads the DISPID and not the name. DISPID 1
    // gives "   1  getVersion(".
    head.width(4);
    head << row.dispid;
    head << "  " << row.name << "(";
    EXPECT_EQ(0u, line.find(head.str())) << line;
    std::string tail = row.help ? std::string("  \"") + row.help + "\"" : std::string("-> BSTR");
    // The tail must sit at the very end of the line, so text printed after it fails the test.
    EXPECT_EQ(line.size() - tail.size(), line.rfind(tail)) << line;
  }
  // No line may be left over: the type library lists no method that the table lacks.
  EXPECT_FALSE(std::getline(lines, line)) << line;
  // The loop looks only at the two ends of a line. This checks one parameter with its type in
  // between.
  EXPECT_NE(std::string::npos, list.out.find("setInitParamIn(BSTR param) -> "));
}

TEST_F(ModuleHost, NamesInAnyCaseAndNoDispatchWithoutTheTypeLibrary) {
  Register();
  std::string path = root_ + "/calls.txt";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the host opens it.
  std::ofstream(path) << "GETVERSION\ngetversion\nStopMatchCERT\n";
  HostRun run = Run({"run", "--page", "SignCom", path});
  ASSERT_EQ(0, run.exit) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("=== answer GETVERSION\n")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("=== answer getversion\n")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("=== answer StopMatchCERT\n")) << run.out;

  // Only the type library key goes. The class keys stay, so the object can still be found and the
  // error comes from the missing library.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, u"TypeLib\\{4B5BA261-C549-44BE-A7FE-824B8038F8B8}"));
  HostRun unregistered = Run({"call", "SignCom", "getVersion"});
  EXPECT_EQ(1, unregistered.exit);
  EXPECT_NE(std::string::npos, unregistered.err.find("TYPE_E_LIBNOTREGISTERED")) << unregistered.err;
}

TEST_F(ModuleHost, APageCreatesTheObjectByEitherProgId) {
  Register();
  for (const char* progId : {"SignCom", "SignCom.1"}) {
    HostRun run = Run({"call", "--page", progId, "getVersion"});
    ASSERT_EQ(0, run.exit) << progId << ": " << run.err;
    // AnswerOf takes off the two frame lines, which are not JSON and would break the parse.
    Json::Value reply = ParseJson(AnswerOf(run.out));
    EXPECT_EQ(0, reply["code"].asInt());
    EXPECT_EQ("1.0.1.18", reply["data"].asString());
    EXPECT_EQ("操作成功", reply["msg"].asString());
  }
}

TEST_F(ModuleHost, TheObjectsLifeInTheDailyLogBesideTheHost) {
  Register();
  ASSERT_EQ(0, Run({"call", "SignCom", "getVersion"}).exit);
  std::vector<std::string> messages;
  // The host process has ended by now, so the log also holds the line written when the object was
  // released.
  std::istringstream log(DailyLog());
  const std::string colon = "\xA3\xBA ";  // the full-width colon in GBK and a blank
  for (std::string line; std::getline(log, line);) {
    size_t at = line.find(colon);
    if (at == std::string::npos) continue;
    std::string message = line.substr(at + colon.size());
    // getline cuts only the line feed, so a carriage return would stay at the end and spoil the
    // comparison.
    if (!message.empty() && message.back() == '\r') message.pop_back();
    if (message.find("CSignCom") != std::string::npos) messages.push_back(message);
  }
  // Order and number are both checked: the set-up names the two token drivers, then comes the one
  // call, and the release is last.
  EXPECT_EQ((std::vector<std::string>{"SignBenchCom CSignCom  Initialize begin", "CSignCom::InitUsbKey TarnOxbry",
                                      "CSignCom::InitUsbKey RUNMOOR", "SignBenchCom CSignCom  Initialize end",
                                      "CSignCom::getVersion begin", "CSignCom::getVersion end",
                                      "SignBenchCom CSignCom  release"}),
            messages);
}

}  // namespace
}  // namespace module_test
