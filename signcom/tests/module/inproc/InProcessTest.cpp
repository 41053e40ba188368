// The built signing module loaded into this process, as a host that holds its objects: the dual
// table, dispatch names, IObjectSafety, aggregation, the object's life (token managers, watchers and
// the toolkit) and methods that never let a COM error out, against the fake toolkit and SKF library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "platform/codepage.h"
#include "platform/com_base.h"
#include "platform/com_safety.h"
#include "platform/com_typelib.h"
#include "platform/locale.h"
#include "platform/module.h"
#include "signcom/log/DailyLog.h"
#include "signcom/object/SignComIds.h"
#include "signcom/tests/helpers/JsonReply.h"
#include "signcom/tests/module/MethodTable.h"
#include "signcom/tests/module/ModuleFolder.h"
#include "testing/skf_fake/SkfFake.h"
#include "testing/toolkit/FakeToolkitHooks.h"
#include "testing/wait/WaitUntil.h"

namespace module_test {
namespace {

using signcom_test::ParseJson;

namespace fs = std::filesystem;

// Loads the module into the test process and calls it through COM creation, its raw method table
// and its exports. The first fixture builds one World for the process, in which the fake toolkit
// and then the module are registered, and later tests share it. InProcess gives a test its own
// object and resets the toolkit hooks around it. AllMethods supplies one call per method to the
// tests on slot order and on a failing toolkit. Find reports a missing export as a failure but
// still returns null.
template <typename Function>
Function Find(HMODULE module, const char* name) {
  auto found = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!found) ADD_FAILURE() << "no export " << name;
  return found;
}

// The process's world: a private root with the fake toolkit registered over its token, and the
// module copied beside keydefault.conf and the fake SKF library, loaded and registered.
struct World {
  std::string root;
  HMODULE module = nullptr;
  HMODULE toolkit = nullptr;
};

World Build() {
  World world;
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a string literal.
  char folder[] = "/tmp/signcom_inproc_XXXXXX";
  if (!mkdtemp(folder)) ADD_FAILURE() << "mkdtemp";
  world.root = folder;
  // The exit handler is a lambda without captures, so it can reach only statics. Both strings are
  // constructed before atexit is called, which means they are destroyed after the handler has run.
  static std::string root = world.root;
  // The log is removed at exit only if it was not there before. An empty path marks a log that
  // already existed and has to stay.
  static std::string log = fs::exists(signcom::DailyLogPath()) ? "" : signcom::DailyLogPath();
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (!log.empty()) fs::remove(log, ignored);
  });
  // Set before COM starts and before either library is loaded, so that both registrations go under
  // the private root.
  setenv("TOKENSUITE_ROOT", world.root.c_str(), 1);
  std::string token = world.root + "/token/";
  if (std::system(("sh " MAKE_TOKEN_SCRIPT " " + token).c_str()) != 0) ADD_FAILURE() << "make_token.sh";
  setenv("TOKENSUITE_FAKE_TOOLKIT_TOKEN", token.c_str(), 1);
  CoInitialize(nullptr);
  world.toolkit = LoadLibraryA(FAKE_TOOLKIT_PATH);
  // The type is borrowed for its signature: DllRegisterServer also takes no arguments and returns
  // an HRESULT.
  if (FAILED(Find<LPFNCANUNLOADNOW>(world.toolkit, "DllRegisterServer")())) ADD_FAILURE() << "toolkit registration";
  std::string module = ModuleIn(MakeModuleFolder(world.root + "/module"));
  world.module = LoadLibraryA(module.c_str());
  if (!world.module) ADD_FAILURE() << "cannot load " << module;
  if (FAILED(Find<LPFNCANUNLOADNOW>(world.module, "DllRegisterServer")())) ADD_FAILURE() << "registration";
  return world;
}

const World& TheWorld() {
  // Built on the first call and kept until the process ends. Later tests therefore see the
  // registration, environment and loaded modules that earlier tests left, and must put back what
  // they change.
  static const World world = Build();
  return world;
}

struct Bstr {
  explicit Bstr(const char16_t* text) : value(text ? SysAllocString(text) : nullptr) {}
  ~Bstr() { SysFreeString(value); }
  // A copy would hold the same pointer, and the string would then be freed twice.
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR value;
};

std::string Utf8(BSTR text) {
  // A null answer gets a text of its own, so that it cannot be mistaken for an empty one in a
  // comparison.
  return text ? platform::WideToMultiByte(CP_UTF8, std::u16string(text, SysStringLen(text))) : "<null>";
}

// Counts the threads of this process as the kernel reports them. "Threads:" has 8 characters, and
// stoi skips the blank space after it. The result is -1 if the line is not found.
int Threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

bool Eventually(const std::function<bool()>& ready) { return testwait::WaitUntil(ready); }

// The daily log lines written from now on (the module writes beside this program, on the real clock).
class DailyLogTail {
 public:
  DailyLogTail() : path_(signcom::DailyLogPath()) {
    std::error_code missing;
    // On an error file_size returns the largest possible value, not 0. Without the reset below, a
    // log that does not exist yet would be read from far beyond its end.
    start_ = fs::file_size(path_, missing);
    if (missing) start_ = 0;
  }
  // The message of each new line (after the time stamp, the full-width colon and a blank).
  std::vector<std::string> Messages() const {
    std::ifstream in(path_, std::ios::binary);
    // Skips what was in the log when this object was made, so lines of earlier tests do not count.
    in.seekg(static_cast<std::streamoff>(start_));
    std::vector<std::string> messages;
    const std::string colon = "\xA3\xBA ";
    for (std::string line; std::getline(in, line);) {
      // Lines without the separator carry no message and are left out.
      size_t at = line.find(colon);
      if (at == std::string::npos) continue;
      std::string message = line.substr(at + colon.size());
      if (!message.empty() && message.back() == '\r') message.pop_back();
      messages.push_back(message);
    }
    return messages;
  }

 private:
  std::string path_;
  uintmax_t start_ = 0;
};

// A signing object and the fake toolkit's hooks.
class InProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The class must be registered before the object can be created. The first test pays for
    // building the world.
    TheWorld();
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SignCom, nullptr, CLSCTX_INPROC_SERVER, IID_ISignCom,
                                     reinterpret_cast<void**>(&object_)));
    // Reset after the object is created, so that CallLog starts empty and shows only what the test
    // itself causes.
    Find<FakeToolkit_Reset_t>(TheWorld().toolkit, "FakeToolkit_Reset")();
  }
  void TearDown() override {
    // The pointer is null if creation failed or if the test gave up the object itself.
    if (object_) object_->Release();
    // The hooks belong to the toolkit library and not to the object, so a failure set by one test
    // would otherwise reach the next.
    Find<FakeToolkit_Reset_t>(TheWorld().toolkit, "FakeToolkit_Reset")();
  }
  static std::string CallLog() {
    auto log = Find<FakeToolkit_Text_t>(TheWorld().toolkit, "FakeToolkit_CallLog");
    // The first call has no buffer and returns the size needed, including the terminator. The
    // second fills the text, and the terminator is then taken off the end.
    std::string text(static_cast<size_t>(log(nullptr, 0)), '\0');
    log(text.data(), static_cast<int>(text.size()));
    text.pop_back();
    return text;
  }
  ISignCom* object_ = nullptr;
};

// Every method through the dual table, with plain arguments; the answer (null when none was set).
struct TableCall {
  // The name is compared with the method table row at the same index.
  const char* name;
  std::function<HRESULT(ISignCom*, BSTR*)> call;
};

std::vector<TableCall> AllMethods() {
  // Static, because the lambdas copy only the raw pointers and are called after this function has
  // returned. The order of the entries must be that of Methods(): the slot test compares the names
  // index by index. A new method needs its entry at the same place in both.
  static Bstr x(u"x"), empty(u""), port(u"0"), mode(u"1");
  BSTR a = x.value, e = empty.value, p = port.value, m = mode.value;
  return {
      {"getVersion", [](ISignCom* o, BSTR* r) { return o->getVersion(r); }},
      {"pexo_getCertInfo", [=](ISignCom* o, BSTR* r) { return o->pexo_getCertInfo(a, a, a, a, a, a, a, r); }},
      {"pexo_attachSign", [=](ISignCom* o, BSTR* r) { return o->pexo_attachSign(a, a, a, r); }},
      {"pexo_verifyAttachedSign", [=](ISignCom* o, BSTR* r) { return o->pexo_verifyAttachedSign(a, a, r); }},
      {"VerifyAttachSign", [=](ISignCom* o, BSTR* r) { return o->VerifyAttachSign(a, e, p, a, r); }},
      {"TsaSign", [=](ISignCom* o, BSTR* r) { return o->TsaSign(a, m, a, e, p, r); }},
      {"VerifyTsaSign", [=](ISignCom* o, BSTR* r) { return o->VerifyTsaSign(a, e, p, r); }},
      {"getSealPicInfo", [=](ISignCom* o, BSTR* r) { return o->getSealPicInfo(a, e, r); }},
      {"getCASupport", [](ISignCom* o, BSTR* r) { return o->getCASupport(r); }},
      {"getKeySerialNumber", [](ISignCom* o, BSTR* r) { return o->getKeySerialNumber(r); }},
      {"getKeyListen", [](ISignCom* o, BSTR* r) { return o->getKeyListen(r); }},
      {"startMatchCert", [=](ISignCom* o, BSTR* r) { return o->startMatchCert(e, e, r); }},
      {"stopMatchCert", [](ISignCom* o, BSTR* r) { return o->stopMatchCert(r); }},
      {"pexo_encryptEnvelop", [=](ISignCom* o, BSTR* r) { return o->pexo_encryptEnvelop(a, a, a, r); }},
      {"pexo_decryptEnvelop", [=](ISignCom* o, BSTR* r) { return o->pexo_decryptEnvelop(a, a, a, r); }},
      {"pexo_encryptFromFile", [=](ISignCom* o, BSTR* r) { return o->pexo_encryptFromFile(a, a, a, r); }},
      {"pexo_decryptFromFile", [=](ISignCom* o, BSTR* r) { return o->pexo_decryptFromFile(a, a, a, r); }},
      {"DecryptEnvelopFile", [=](ISignCom* o, BSTR* r) { return o->DecryptEnvelopFile(a, a, a, e, 0, r); }},
      {"RandomNumber", [](ISignCom* o, BSTR* r) { return o->RandomNumber(8, r); }},
      {"pexo_getCertList", [](ISignCom* o, BSTR* r) { return o->pexo_getCertList(1, r); }},
      {"pexo_getCertListEx", [=](ISignCom* o, BSTR* r) { return o->pexo_getCertListEx(1, a, a, r); }},
      {"pexo_verifyAttachedSignEx", [=](ISignCom* o, BSTR* r) { return o->pexo_verifyAttachedSignEx(a, a, r); }},
      {"VerifyAttachSignEx", [=](ISignCom* o, BSTR* r) { return o->VerifyAttachSignEx(a, e, 0, a, r); }},
      {"getInitParam", [](ISignCom* o, BSTR* r) { return o->getInitParam(r); }},
      {"setInitParam", [=](ISignCom* o, BSTR* r) { return o->setInitParam(e, r); }},
      {"getInitParamIn", [](ISignCom* o, BSTR* r) { return o->getInitParamIn(r); }},
      {"setInitParamIn",
       [=](ISignCom* o, BSTR* r) {
         // This method answers with a number, which is turned into text so that it fits the common
         // signature. If -100 comes out, the method has not written its result.
         LONG result = -100;
         HRESULT hr = o->setInitParamIn(a, &result);
         *r = SysAllocString(platform::MultiByteToWide(CP_UTF8, std::to_string(result)).c_str());
         return hr;
       }},
      {"getSealPicInfoEx", [=](ISignCom* o, BSTR* r) { return o->getSealPicInfoEx(a, e, a, r); }},
      {"getSealPicInfoExNinit", [=](ISignCom* o, BSTR* r) { return o->getSealPicInfoExNinit(a, e, a, r); }},
      {"pexo_initialize", [](ISignCom* o, BSTR* r) { return o->pexo_initialize(r); }},
      {"pexo_finalize", [](ISignCom* o, BSTR* r) { return o->pexo_finalize(r); }},
      {"pexo_attachSignNinit", [=](ISignCom* o, BSTR* r) { return o->pexo_attachSignNinit(a, a, a, r); }},
      {"InitServerConnect", [=](ISignCom* o, BSTR* r) { return o->InitServerConnect(e, 0, r); }},
      {"FinalizeServerConnect", [](ISignCom* o, BSTR* r) { return o->FinalizeServerConnect(r); }},
      {"getTimeStamp", [=](ISignCom* o, BSTR* r) { return o->getTimeStamp(a, m, a, e, p, r); }},
      {"ImageConvert", [=](ISignCom* o, BSTR* r) { return o->ImageConvert(e, a, a, a, a, a, a, a, a, r); }},
      {"forcePinDialog", [](ISignCom* o, BSTR* r) { return o->forcePinDialog(r); }},
      {"cancelPinDialog", [](ISignCom* o, BSTR* r) { return o->cancelPinDialog(r); }},
      {"getSealPictureBySubject", [=](ISignCom* o, BSTR* r) { return o->getSealPictureBySubject(a, a, e, a, r); }},
      {"pexo_attachSignForFile", [=](ISignCom* o, BSTR* r) { return o->pexo_attachSignForFile(a, a, a, a, r); }},
      {"pexo_verifyAttachSignForFile", [=](ISignCom* o, BSTR* r) { return o->pexo_verifyAttachSignForFile(a, a, r); }},
      {"enablePinDialog", [=](ISignCom* o, BSTR* r) { return o->enablePinDialog(m, r); }},
  };
}

// The operations that the test below makes fail. One that is not listed keeps its normal result.
const char* const kToolkitOperations[] = {
    "Initialize",         "SetCert",          "SetAlgorithm",    "SetCertChooseType",  "GetErrorCode",
    "GetErrorMessage",    "AttachSignStr",    "GetCertInfo",     "EncryptEnvelop",     "DecryptEnvelop",
    "GetOriginal",        "AttachSignByFile", "GetOriginalFile", "VerifyAttachedSign", "VerifyAttachSignByFile",
    "EncryptFile",        "DecryptFile",      "SetPinCode",      "SetCert2",           "GetCertLists",
    "SetEnablePinDialog", "SetForcePinDialog"};

TEST_F(InProcess, TheDualTableCarriesTheMethodsInDispidOrder) {
  std::vector<TableCall> calls = AllMethods();
  // Checked first and fatally, because the loops below index Methods() by position.
  ASSERT_EQ(Methods().size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_STREQ(Methods()[i].name, calls[i].name);
  // The type information names the same slots, 7 to 48, for DISPIDs 1 to 42.
  ITypeInfo* info = nullptr;
  ASSERT_EQ(S_OK, object_->GetTypeInfo(0, 0, &info));
  // The seven slots before the first own method belong to IUnknown (3) and IDispatch (4). With
  // 8-byte pointers, getVersion at i = 0 has offset 7 * 8 = 56, and the last method at i = 41 has
  // slot 48 and offset 384.
  for (UINT i = 0; i < 42; ++i) {
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(S_OK, info->GetFuncDesc(i, &desc));
    EXPECT_EQ(static_cast<MEMBERID>(i + 1), desc->memid);
    EXPECT_EQ(static_cast<SHORT>((7 + i) * sizeof(void*)), desc->oVft) << Methods()[i].name;
    // The description belongs to the type information and has to go back to it, not to a general
    // free function.
    info->ReleaseFuncDesc(desc);
  }
  // The indexes run from 0 to 41, so 42 is the first one outside and shows that no further method
  // is described.
  FUNCDESC* beyond = nullptr;
  EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, info->GetFuncDesc(42, &beyond));
  info->Release();
  // Slot 7 is the first own method: the table's eighth entry is getVersion.
  using GetVersion = HRESULT (*)(ISignCom*, BSTR*);
  // The first pointer in the object leads to its method table. The slot is called as a plain
  // function, with the object passed explicitly as the first argument, as a caller that knows only
  // the binary layout would do it.
  void** table = *reinterpret_cast<void***>(object_);
  BSTR version = nullptr;
  ASSERT_EQ(S_OK, reinterpret_cast<GetVersion>(table[7])(object_, &version));
  EXPECT_EQ("1.0.1.18", ParseJson(Utf8(version))["data"].asString());
  SysFreeString(version);
}

TEST_F(InProcess, NoComErrorLeavesAMethodWhenTheToolkitFailsItsHresults) {
  auto failHresult = Find<FakeToolkit_FailHresult_t>(TheWorld().toolkit, "FakeToolkit_FailHresult");
  // The failures are set before the first method runs, so a method that reaches the toolkit meets
  // an error at its first listed operation.
  for (const char* op : kToolkitOperations) failHresult(op, 1000, static_cast<int32_t>(E_UNEXPECTED));
  for (const TableCall& c : AllMethods()) {
    BSTR answer = nullptr;
    // S_OK is required even though the toolkit fails: the error belongs in the answer, and a
    // script would see a failing HRESULT as an exception.
    EXPECT_EQ(S_OK, c.call(object_, &answer)) << c.name;
    ASSERT_NE(nullptr, answer) << c.name;
    std::string text = Utf8(answer);
    SysFreeString(answer);
    // These two answer with plain text or a number, so there is no JSON to parse.
    if (std::string(c.name) == "getInitParamIn" || std::string(c.name) == "setInitParamIn") {
      EXPECT_NE('{', text[0]) << c.name << ": " << text;
      continue;
    }
    Json::Value reply = ParseJson(text);
    // Only the shape of the reply is checked, because methods that do not use the toolkit may
    // still succeed here.
    EXPECT_TRUE(reply.isMember("code") && reply.isMember("msg") && reply.isMember("data")) << c.name << ": " << text;
  }
  BSTR signed_ = nullptr;
  Bstr original(u"text");
  // The two null arguments read as empty texts. The original text is given, so the call gets as
  // far as the failing toolkit.
  ASSERT_EQ(S_OK, object_->pexo_attachSign(original.value, nullptr, nullptr, &signed_));
  Json::Value reply = ParseJson(Utf8(signed_));
  SysFreeString(signed_);
  // The reply carries the toolkit's own HRESULT: 0x8000FFFF as a signed number is -2147418113.
  EXPECT_EQ(static_cast<int>(E_UNEXPECTED), reply["code"].asInt());
  EXPECT_EQ("COM error 0x8000FFFF", reply["msg"].asString());
}

TEST_F(InProcess, NamesInAnyCaseGiveTheirDispids) {
  for (const MethodRow& row : Methods()) {
    std::u16string name = platform::MultiByteToWide(CP_UTF8, row.name);
    std::u16string upper = name, lower = name;
    // Only ASCII letters are changed. The limit also keeps the argument of toupper in the range
    // for which it is defined.
    for (auto& ch : upper) ch = ch < 128 ? static_cast<char16_t>(std::toupper(ch)) : ch;
    for (auto& ch : lower) ch = ch < 128 ? static_cast<char16_t>(std::tolower(ch)) : ch;
    // The list holds references, so the loop works on the three strings themselves. With plain
    // strings the list would hold constant copies, which cannot be bound or passed as writable
    // names.
    for (std::u16string& form : {std::ref(name), std::ref(upper), std::ref(lower)}) {
      LPOLESTR names[] = {&form[0]};
      // Starts outside the range 1 to 42, so an identifier that was not written cannot pass for a
      // right one.
      DISPID id = -1;
      EXPECT_EQ(S_OK, object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) << row.name;
      EXPECT_EQ(row.dispid, id) << row.name;
    }
  }
  // A name that is in no table row has to be refused and not matched loosely.
  std::u16string unknown = u"signEverything";
  LPOLESTR names[] = {&unknown[0]};
  DISPID id = 0;
  EXPECT_EQ(DISP_E_UNKNOWNNAME, object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
}

TEST_F(InProcess, ObjectSafetyAnswers) {
  IObjectSafety* safety = nullptr;
  ASSERT_EQ(S_OK, object_->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)));
  // 9 is none of the expected results, so a value that was not written would show.
  DWORD supported = 9, enabled = 9;
  EXPECT_EQ(S_OK, safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled));
  // One option is offered, and it is off until the caller sets it.
  EXPECT_EQ(1u, supported);
  EXPECT_EQ(0u, enabled);
  EXPECT_EQ(S_OK, safety->SetInterfaceSafetyOptions(IID_IDispatch, 1, 1));
  EXPECT_EQ(S_OK, safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled));
  EXPECT_EQ(1u, enabled);
  // The mask selects the option and the value asks to clear it. The call succeeds, yet the next
  // read still gives 1.
  EXPECT_EQ(S_OK, safety->SetInterfaceSafetyOptions(IID_IDispatch, 1, 0)) << "a set bit stays";
  EXPECT_EQ(S_OK, safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled));
  EXPECT_EQ(1u, enabled);
  // These are interfaces the object has but offers no options for: the calls fail with E_FAIL, and
  // both outputs are set to 0 and not left at 9.
  for (const IID* own : {&IID_ISignCom, &IID_IObjectSafety, &IID_IUnknown}) {
    supported = enabled = 9;
    EXPECT_EQ(E_FAIL, safety->GetInterfaceSafetyOptions(*own, &supported, &enabled));
    EXPECT_EQ(0u, supported);
    EXPECT_EQ(0u, enabled);
    EXPECT_EQ(E_FAIL, safety->SetInterfaceSafetyOptions(*own, 3, 3));
  }
  // For an interface the object does not have, the error is E_NOINTERFACE and not E_FAIL.
  for (const IID* persist : {&IID_IPersistStreamInit, &IID_IPersistStorage}) {
    EXPECT_EQ(E_NOINTERFACE, safety->GetInterfaceSafetyOptions(*persist, &supported, &enabled));
    EXPECT_EQ(E_NOINTERFACE, safety->SetInterfaceSafetyOptions(*persist, 2, 2));
  }
  // Both outputs are required: a null for either one fails the call.
  EXPECT_EQ(E_FAIL, safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled));
  EXPECT_EQ(E_FAIL, safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, nullptr));
  // An empty mask is refused even for IDispatch, the interface that does have an option.
  EXPECT_EQ(E_FAIL, safety->SetInterfaceSafetyOptions(IID_IDispatch, 0, 0));
  safety->Release();
}

// An outer object that holds the signing object's inner IUnknown.
class Outer : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown is answered here and not passed on, because the outer object is the identity of the
    // pair. Requests for other interfaces go to the inner object.
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  // A bare count that deletes nothing, since the test keeps this object on the stack. It starts at
  // 1 for the test itself.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  // The inner object's own IUnknown, whose count controls the inner object's life. Interfaces
  // obtained through it count on the outer object instead.
  IUnknown* inner = nullptr;
  ULONG refs = 1;
};

TEST_F(InProcess, AggregatedCreation) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_SignCom, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
  Outer outer;
  void* refused = nullptr;
  // An aggregated object may be requested only by its IUnknown, since the outer object needs that
  // pointer to control it. Asking for ISignCom here must fail.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, IID_ISignCom, &refused));
  ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
  // The factory is no longer needed: the object does not depend on this reference.
  factory->Release();
  ISignCom* sign = nullptr;
  ASSERT_EQ(S_OK, outer.inner->QueryInterface(IID_ISignCom, reinterpret_cast<void**>(&sign)));
  EXPECT_EQ(2u, outer.refs) << "the inner object's references belong to the outer one";
  IUnknown* identity = nullptr;
  // The request goes through the outer object, which answers with itself and raises its count from
  // 2 to 3. The release of identity brings it back to 2, and that of sign to 1.
  ASSERT_EQ(S_OK, sign->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
  EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
  identity->Release();
  BSTR version = nullptr;
  EXPECT_EQ(S_OK, sign->getVersion(&version));
  EXPECT_EQ("1.0.1.18", ParseJson(Utf8(version))["data"].asString());
  SysFreeString(version);
  sign->Release();
  EXPECT_EQ(1u, outer.refs);
  // This is the last reference to the inner object itself, so the count of 0 means that it is
  // gone.
  EXPECT_EQ(0u, outer.inner->Release());
}

TEST_F(InProcess, NullChecksLeaveTheAnswerUnsetAndOtherNullsReadAsEmptyTexts) {
  Bstr x(u"x"), empty(u"");
  // One null per row, at the argument that the method checks, with usable texts elsewhere. In
  // getSealPictureBySubject that is the second argument, in the others the first.
  const std::pair<const char*, std::function<HRESULT(BSTR*)>> checked[] = {
      {"pexo_verifyAttachedSign", [&](BSTR* r) { return object_->pexo_verifyAttachedSign(nullptr, x.value, r); }},
      {"VerifyTsaSign", [&](BSTR* r) { return object_->VerifyTsaSign(nullptr, x.value, x.value, r); }},
      {"getSealPicInfo", [&](BSTR* r) { return object_->getSealPicInfo(nullptr, x.value, r); }},
      {"getSealPicInfoEx", [&](BSTR* r) { return object_->getSealPicInfoEx(nullptr, x.value, x.value, r); }},
      {"getSealPicInfoExNinit", [&](BSTR* r) { return object_->getSealPicInfoExNinit(nullptr, x.value, x.value, r); }},
      {"getSealPictureBySubject",
       [&](BSTR* r) { return object_->getSealPictureBySubject(x.value, nullptr, x.value, x.value, r); }},
  };
  for (const auto& c : checked) {
    BSTR answer = nullptr;
    EXPECT_EQ(S_OK, c.second(&answer)) << c.first;
    // The call reports success and leaves the out pointer as it was, so a caller must be ready for
    // S_OK without an answer.
    EXPECT_EQ(nullptr, answer) << c.first << ": " << Utf8(answer);
  }
  EXPECT_EQ("", CallLog()) << "no worker ran";

  // The checked argument empty, or another argument null: the worker runs.
  BSTR answer = nullptr;
  // Empty is not null here: the check lets an empty text through, and the worker gives an answer.
  EXPECT_EQ(S_OK, object_->pexo_verifyAttachedSign(empty.value, x.value, &answer));
  EXPECT_NE(nullptr, answer);
  SysFreeString(answer);
  answer = nullptr;
  // The first argument is null, but this method checks the second, so the worker runs.
  EXPECT_EQ(S_OK, object_->getSealPictureBySubject(nullptr, x.value, empty.value, x.value, &answer));
  EXPECT_NE(nullptr, answer);
  SysFreeString(answer);

  // These methods have no null check. The same value is passed for all their texts, once null and
  // once empty, and both must lead to the same refusal.
  const std::pair<const char*, std::function<HRESULT(BSTR, BSTR*)>> unchecked[] = {
      {"pexo_attachSign", [&](BSTR t, BSTR* r) { return object_->pexo_attachSign(t, t, t, r); }},
      {"pexo_encryptEnvelop", [&](BSTR t, BSTR* r) { return object_->pexo_encryptEnvelop(t, t, t, r); }},
      {"setInitParam", [&](BSTR t, BSTR* r) { return object_->setInitParam(t, r); }},
      {"startMatchCert", [&](BSTR t, BSTR* r) { return object_->startMatchCert(t, t, r); }},
      {"pexo_verifyAttachedSignEx", [&](BSTR t, BSTR* r) { return object_->pexo_verifyAttachedSignEx(t, t, r); }},
  };
  for (const auto& c : unchecked) {
    BSTR fromNull = nullptr, fromEmpty = nullptr;
    EXPECT_EQ(S_OK, c.second(nullptr, &fromNull)) << c.first;
    EXPECT_EQ(S_OK, c.second(empty.value, &fromEmpty)) << c.first;
    EXPECT_EQ(Utf8(fromEmpty), Utf8(fromNull)) << c.first;
    EXPECT_NE(0, ParseJson(Utf8(fromNull))["code"].asInt()) << c.first << ": an empty text is refused";
    SysFreeString(fromNull);
    SysFreeString(fromEmpty);
  }
}

TEST_F(InProcess, InitParamInMethodsAnswerWithoutJson) {
  BSTR text = nullptr;
  ASSERT_EQ(S_OK, object_->getInitParamIn(&text));
  std::string param = Utf8(text);
  SysFreeString(text);
  // The answer is the bare XML text, without the code, msg and data around it.
  EXPECT_EQ(0u, param.find("<?xml")) << param;
  EXPECT_NE(std::string::npos, param.find("<liblist>")) << param;
  const struct {
    const char16_t* text;  // null: a null BSTR
    LONG result;
  } cases[] = {{u"", 1}, {nullptr, 1}, {u"bm90IGEgbGlicmFyeQ==", 1}};
  for (const auto& c : cases) {
    Bstr argument(c.text);
    // -100 shows whether the result was written at all, since the expected value is 1 in the three
    // cases.
    LONG result = -100;
    EXPECT_EQ(S_OK, object_->setInitParamIn(argument.value, &result));
    EXPECT_EQ(c.result, result);
  }
  // A null result pointer is accepted, and the call still reports success.
  EXPECT_EQ(S_OK, object_->setInitParamIn(nullptr, nullptr));
}

TEST_F(InProcess, ObjectsShareOneToolkitAndEachHoldsTwoManagersAndOneWatcher) {
  // Counted while the fixture's object still has its watcher. The wait below looks for a drop
  // under this number, so that the baseline for the two new objects does not include a watcher
  // that is still ending.
  const int held = Threads();
  object_->Release();
  // Cleared so that TearDown does not release the object a second time.
  object_ = nullptr;
  // Made after the release, so the log lines of the fixture's own object are not in the comparison
  // at the end.
  DailyLogTail log;
  ASSERT_TRUE(Eventually([&] { return Threads() < held; })) << "the released object's watcher did not end";
  int threads = Threads();
  int waits = skffake::WaitCount();
  ISignCom* objects[2] = {};
  for (ISignCom*& object : objects)
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SignCom, nullptr, CLSCTX_INPROC_SERVER, IID_ISignCom,
                                     reinterpret_cast<void**>(&object)));
  EXPECT_TRUE(Eventually([&] { return skffake::WaitCount() >= waits + 2; })) << "one watcher per object";
  // Two objects with two managers each add two threads, not four.
  EXPECT_TRUE(Eventually([&] { return Threads() == threads + 2; })) << Threads() - threads;
  // The two objects share one toolkit object, so the lock count does not grow with them.
  EXPECT_EQ(1, Find<FakeToolkit_Locks_t>(TheWorld().toolkit, "FakeToolkit_Locks")())
      << "one toolkit object for the process";
  for (ISignCom* object : objects) object->Release();
  EXPECT_TRUE(Eventually([&] { return Threads() == threads; })) << "releasing the objects stops their watchers";
  std::vector<std::string> expected;
  for (int i = 0; i < 2; ++i)
    expected.insert(expected.end(), {"SignBenchCom CSignCom  Initialize begin", "CSignCom::InitUsbKey TarnOxbry",
                                     "CSignCom::InitUsbKey RUNMOOR", "SignBenchCom CSignCom  Initialize end"});
  // Both releases come after both set-ups, because the objects are released only when the two
  // exist together.
  expected.insert(expected.end(), 2, "SignBenchCom CSignCom  release");
  std::vector<std::string> lines;
  // Keeps the lines on set-up, drivers and release, and leaves out other messages that may be
  // written meanwhile.
  for (const std::string& message : log.Messages())
    if (message.find("SignBenchCom CSignCom") != std::string::npos || message.find("InitUsbKey") != std::string::npos)
      lines.push_back(message);
  EXPECT_EQ(expected, lines);
  // With the objects gone, nothing may hold the module any longer. A reference left behind would
  // give S_FALSE.
  EXPECT_EQ(S_OK, Find<LPFNCANUNLOADNOW>(TheWorld().module, "DllCanUnloadNow")());
}

TEST_F(InProcess, TheClassObjectServesSignComOnly) {
  auto get = Find<HRESULT (*)(REFCLSID, REFIID, LPVOID*)>(TheWorld().module, "DllGetClassObject");
  // Starts as a non-null pointer, so the check after the refused call shows that the output was
  // really cleared.
  void* factory = &factory;
  // An interface identifier serves as a class identifier that the module does not know.
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, get(IID_ISignCom, IID_IClassFactory, &factory));
  EXPECT_EQ(nullptr, factory);
  EXPECT_EQ(E_POINTER, get(CLSID_SignCom, IID_IClassFactory, nullptr));
  ASSERT_EQ(S_OK, get(CLSID_SignCom, IID_IClassFactory, &factory));
  // S_FALSE tells the host to keep the module loaded. An unload at this point would leave the
  // factory pointer without code behind it.
  EXPECT_EQ(S_FALSE, Find<LPFNCANUNLOADNOW>(TheWorld().module, "DllCanUnloadNow")()) << "a factory reference is out";
  static_cast<IClassFactory*>(factory)->Release();
}

TEST_F(InProcess, RegistrationRestoresTheThreadLocale) {
  auto install = Find<HRESULT (*)(BOOL, LPCWSTR)>(TheWorld().module, "DllInstall");
  // Gives the thread a known locale. Registration may change it on the way, and the value has to
  // be back after success as well as after failure.
  ASSERT_TRUE(SetThreadLocale(0x0409));
  EXPECT_EQ(S_OK, Find<LPFNCANUNLOADNOW>(TheWorld().module, "DllRegisterServer")());
  EXPECT_EQ(0x0409u, GetThreadLocale());
  // The module runs in this process, so the switch is set in the process's own environment. It has
  // to be removed before the next install, which must succeed.
  setenv("TOKENSUITE_COM_TYPELIB_REGISTRY_FAILS", "1", 1);
  EXPECT_EQ(TYPE_E_REGISTRYACCESS, install(TRUE, nullptr));
  unsetenv("TOKENSUITE_COM_TYPELIB_REGISTRY_FAILS");
  EXPECT_EQ(0x0409u, GetThreadLocale());
  // Besides the locale check, this brings back the registration that later tests in this process
  // rely on, after the failed install above.
  EXPECT_EQ(S_OK, install(TRUE, nullptr));
  EXPECT_EQ(0x0409u, GetThreadLocale());
  // The locale belongs to the thread, which goes on to run the tests that follow.
  SetThreadLocale(0x0804);
}

}  // namespace
}  // namespace module_test
