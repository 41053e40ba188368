/*
 * Sets up a temporary root directory, registers the fake toolkit there and creates the one wrapper
 * that the tests share, all on the first call of World(). The fake is steered through exports
 * looked up at run time, so a test can inject failures or delays and read back a log of the calls
 * the wrapper made. ResetFake must come before the other hooks, because it forces the setup and
 * clears what the setup or an earlier test logged. The remaining helpers convert text, files and
 * Base64 so that expected values can be compared with the wrapper's ANSI replies.
 */
#include "ToolkitWorld.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "platform/codepage.h"
#include "platform/com_base.h"
#include "platform/module.h"
#include "signcom/tests/helpers/Command.h"
#include "signcom/tests/helpers/JsonReply.h"
#include "testing/toolkit/FakeToolkitHooks.h"

namespace toolkit_test {

namespace {

// TheHooks fills this by position, so the order of fields must match the order of lookups there.
// callLog and libraries have the same type, and swapping them would still compile.
struct Hooks {
  FakeToolkit_Reset_t reset;
  FakeToolkit_FailNext_t failNext;
  FakeToolkit_FailHresult_t failHresult;
  FakeToolkit_Delay_t delay;
  FakeToolkit_Text_t callLog;
  FakeToolkit_Text_t libraries;
  FakeToolkit_MaxInFlight_t maxInFlight;
  FakeToolkit_SetToken_t setToken;
};

// A failed lookup is recorded as a test failure but still returns null, since a fatal assertion
// cannot be used in a function that returns a value.
template <typename Function>
Function Find(HMODULE module, const char* name) {
  auto found = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!found) ADD_FAILURE() << "the fake toolkit does not export " << name;
  return found;
}

// Loaded and resolved once. The module is never freed, so the addresses stay valid until the
// program ends.
Hooks& TheHooks() {
  static Hooks hooks = [] {
    HMODULE module = LoadLibraryA(FAKE_TOOLKIT_PATH);
    if (!module) ADD_FAILURE() << "cannot load " << FAKE_TOOLKIT_PATH;
    return Hooks{Find<FakeToolkit_Reset_t>(module, "FakeToolkit_Reset"),
                 Find<FakeToolkit_FailNext_t>(module, "FakeToolkit_FailNext"),
                 Find<FakeToolkit_FailHresult_t>(module, "FakeToolkit_FailHresult"),
                 Find<FakeToolkit_Delay_t>(module, "FakeToolkit_Delay"),
                 Find<FakeToolkit_Text_t>(module, "FakeToolkit_CallLog"),
                 Find<FakeToolkit_Text_t>(module, "FakeToolkit_Libraries"),
                 Find<FakeToolkit_MaxInFlight_t>(module, "FakeToolkit_MaxInFlight"),
                 Find<FakeToolkit_SetToken_t>(module, "FakeToolkit_SetToken")};
  }();
  return hooks;
}

std::string Text(FakeToolkit_Text_t function) {
  // Asks for the size first. It includes the closing zero, so a text of 5 characters reports 6 and
  // is cut back to 5 below.
  int size = function(nullptr, 0);
  std::string text(static_cast<size_t>(size), '\0');
  function(text.data(), size);
  text.resize(static_cast<size_t>(size - 1));
  return text;
}

const char kKeyDefault[] =
    "<KeyCount count=\"3\">\n"
    "<KeyInfo_1 keyTypeName=\"Oxbry\" keyDllName=\"TarnCsp11_Oxbry.dll\" interfaceType=\"SKF\">\n"
    "<KeyInfo_2 keyTypeName=\"Brio\" keyDllName=\"velka_brio.dll\" interfaceType=\"SKF\">\n"
    "<KeyInfo_3 keyTypeName=\"Csp\" keyDllName=\"other_csp.dll\" interfaceType=\"CSP\">\n";

void RemoveRoot(const std::string& root) {
  // The overload taking an error code keeps a failed removal from throwing while the program
  // exits.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

ToolkitWorld Build() {
  ToolkitWorld world;
  // A writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/toolkit_test_XXXXXX";
  if (!mkdtemp(folder)) ADD_FAILURE() << "mkdtemp";
  world.root = folder;
  // The exit handler cannot capture anything, so it needs a static copy. It is registered after
  // the copy is constructed and therefore runs before the copy is destroyed.
  static std::string root = world.root;
  std::atexit([] { RemoveRoot(root); });
  // Has to precede DllRegisterServer below, so that the registration lands in this private root.
  setenv("TOKENSUITE_ROOT", world.root.c_str(), 1);
  world.token = world.root + "/token/";
  world.moduleDir = world.root + "/module/";
  std::filesystem::create_directories(world.moduleDir);
  if (std::system(("sh " MAKE_TOKEN_SCRIPT " " + world.token).c_str()) != 0) ADD_FAILURE() << "make_token.sh";
  setenv("TOKENSUITE_FAKE_TOOLKIT_TOKEN", world.token.c_str(), 1);
  WriteAll(world.moduleDir + "keydefault.conf",
           std::string(kKeyDefault) + "<ComErr PexoInitErr=\"" + kInitialisingUtf8 + "\">\n");
  // COM must be initialised on this thread before the wrapper creates its component.
  CoInitialize(nullptr);
  TheHooks().setToken(world.token.c_str());
  HMODULE module = LoadLibraryA(FAKE_TOOLKIT_PATH);
  // LPFNCANUNLOADNOW is borrowed for its shape: no arguments and an HRESULT result, the same as
  // DllRegisterServer.
  auto registerServer = Find<LPFNCANUNLOADNOW>(module, "DllRegisterServer");
  if (!registerServer || FAILED(registerServer())) ADD_FAILURE() << "DllRegisterServer";
  // Never deleted: the wrapper is shared by all tests and lives until the process ends.
  world.wrap = new signcom::PexoWrap(world.moduleDir);
  if (!world.wrap->Create()) ADD_FAILURE() << "PexoWrap::Create";
  world.wrap->Initialize();
  return world;
}

}  // namespace

const ToolkitWorld& World() {
  static const ToolkitWorld world = Build();
  return world;
}

// Create is never called on this wrapper, and its folder has no keydefault.conf, so it shows how
// each operation answers without a component.
signcom::PexoWrap& WrapWithoutToolkit() {
  static signcom::PexoWrap* wrap = [] {
    std::string folder = World().root + "/empty_module/";
    std::filesystem::create_directories(folder);
    return new signcom::PexoWrap(folder);
  }();
  return *wrap;
}

void ResetFake() {
  // Called for its effect: the first use builds the world, so the reset also clears the calls made
  // by Initialize during setup.
  World();
  TheHooks().reset();
}
void FailNext(const char* op, int count, int32_t code, const char* utf8Message) {
  TheHooks().failNext(op, count, code, utf8Message);
}
void FailHresult(const char* op, int count, int32_t hr) { TheHooks().failHresult(op, count, hr); }
void Delay(const char* op, int ms) { TheHooks().delay(op, ms); }
std::string Libraries() { return Text(TheHooks().libraries); }
int MaxInFlight() { return TheHooks().maxInFlight(); }

std::vector<std::vector<std::string>> Calls() {
  std::vector<std::vector<std::string>> calls;
  std::istringstream log(Text(TheHooks().callLog));
  std::string line;
  while (std::getline(log, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    // The rest after the last tab is added even when empty, so trailing empty arguments are kept
    // and each call has at least its name, which CallNames relies on.
    fields.push_back(line.substr(start));
    calls.push_back(fields);
  }
  return calls;
}

std::vector<std::string> CallNames() {
  std::vector<std::string> names;
  for (const std::vector<std::string>& call : Calls()) names.push_back(call[0]);
  return names;
}

void ExpectAnswers(const std::vector<AnswerCase>& cases) {
  for (const AnswerCase& c : cases) {
    Json::Value reply = Parse(c.answer);
    EXPECT_EQ(c.code, reply["code"].asInt()) << c.answer;
    // Replies carry ANSI bytes while the expected messages are written in UTF-8, so the
    // expectation is converted first.
    EXPECT_EQ(Gbk(c.msg), reply["msg"].asString()) << c.answer;
  }
}

Json::Value Parse(const std::string& json) { return signcom_test::ParseJson(json); }

std::string Gbk(const std::string& utf8) { return signcom_test::GbkOf(utf8); }

std::string Utf8(const std::string& gbk) {
  return platform::WideToMultiByte(CP_UTF8, platform::MultiByteToWide(CP_ACP, gbk));
}

// A file that cannot be opened reads as an empty string, without a test failure.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Base64(const std::string& bytes) {
  // Four characters for each started group of 3 bytes, plus the zero that EVP_EncodeBlock appends.
  // For 4 bytes that is 4 * 2 + 1 = 9, and the returned length 8 cuts the zero off.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

// The text is placed in single quotes in a shell command, so it must not contain a single quote;
// the Base64 alphabet has none.
std::string Unbase64(const std::string& text) {
  return signcom_test::CommandOutput("printf '%s' '" + text + "' | openssl base64 -d -A");
}

}  // namespace toolkit_test
