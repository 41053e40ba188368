// The Task Scheduler, created by CLSID through COM activation (this test links only the COM group).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/taskschd.h"

namespace {

// A missing file reads as empty text, so a search in it fails and the test reports that.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Owns one COM reference and drops it at the end of the scope. Calls that return an interface fill
// p through its address, so p should be null beforehand or the old reference is lost.
template <class T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

// As a temporary in a call, the string lives until the whole expression ends, which is long enough
// for the callee to read it.
struct Bstr {
  explicit Bstr(const char16_t* text) : b(SysAllocString(text)) {}
  ~Bstr() { SysFreeString(b); }
  BSTR b;
};

// An empty VARIANT stands for an optional argument left out; Connect with four of them means the
// local machine and the current user.
VARIANT Empty() {
  VARIANT value;
  VariantInit(&value);
  return value;
}

class TaskSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/taskschd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Both variables are set before the service is created, so tasks and autostart entries land
    // under dir_ and not in the user's own configuration. Neither directory exists yet.
    setenv("TOKENSUITE_ROOT", (dir_ + "/root").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    // S_FALSE, for COM already initialized on this thread, is a success too and also needs its
    // CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_EQ(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                               reinterpret_cast<void**>(&service_.p)),
              S_OK);
    ASSERT_EQ(service_->Connect(Empty(), Empty(), Empty(), Empty()), S_OK);
    ASSERT_EQ(service_->GetFolder(Bstr(u"\\").b, &root_.p), S_OK);
  }
  // The interfaces must be released before COM is shut down. The members are destroyed after
  // TearDown, so p is set to null to keep Held from releasing a second time.
  void TearDown() override {
    if (root_.p) root_.p->Release();
    if (service_.p) service_.p->Release();
    root_.p = nullptr;
    service_.p = nullptr;
    CoUninitialize();
    std::filesystem::remove_all(dir_);
  }

  // Registers a logon task running program with arguments, as the helper library does.
  HRESULT Register(const char16_t* name, const char16_t* program, const char16_t* arguments,
                   LONG flags = TASK_CREATE_OR_UPDATE) {
    Held<ITaskDefinition> definition;
    Held<IPrincipal> principal;
    Held<IActionCollection> actions;
    Held<IAction> action;
    Held<IExecAction> exec;
    Held<ITriggerCollection> triggers;
    Held<ITrigger> trigger;
    // These are EXPECT checks because ASSERT returns without a value, which a function returning
    // HRESULT does not allow.
    EXPECT_EQ(service_->NewTask(0, &definition.p), S_OK);
    EXPECT_EQ(definition->get_Principal(&principal.p), S_OK);
    EXPECT_EQ(principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN), S_OK);
    EXPECT_EQ(principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST), S_OK);
    EXPECT_EQ(definition->get_Actions(&actions.p), S_OK);
    EXPECT_EQ(actions->Create(TASK_ACTION_EXEC, &action.p), S_OK);
    // Path and arguments belong to the exec interface; asking for it adds a reference, held and
    // released separately from action.
    EXPECT_EQ(action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(&exec.p)), S_OK);
    EXPECT_EQ(exec->put_Path(Bstr(program).b), S_OK);
    EXPECT_EQ(exec->put_Arguments(Bstr(arguments).b), S_OK);
    EXPECT_EQ(definition->get_Triggers(&triggers.p), S_OK);
    EXPECT_EQ(triggers->Create(TASK_TRIGGER_LOGON, &trigger.p), S_OK);
    Held<IRegisteredTask> registered;
    // The result is handed back unchecked, so that tests can also expect a refusal.
    return root_->RegisterTaskDefinition(Bstr(name).b, definition.p, flags, Empty(), Empty(),
                                         TASK_LOGON_INTERACTIVE_TOKEN, Empty(), &registered.p);
  }

  std::string dir_;
  Held<ITaskService> service_;
  Held<ITaskFolder> root_;
};

// Follows one task through registration, reading back through the API, the files on disk and
// deletion.
TEST_F(TaskSchedulerTest, LogonTaskRoundTrip) {
  ASSERT_EQ(Register(u"Helper", u"/opt/tarn/helper", u"--quiet"), S_OK);

  Held<IRegisteredTask> task;
  // Registered without a backslash and fetched with one: both forms name the same task in the root
  // folder.
  ASSERT_EQ(root_->GetTask(Bstr(u"\\Helper").b, &task.p), S_OK);
  BSTR path = nullptr;
  ASSERT_EQ(task->get_Path(&path), S_OK);
  EXPECT_EQ(std::u16string(path), u"\\Helper");
  // The getter hands the string over, so the caller frees it.
  SysFreeString(path);

  Held<ITaskDefinition> definition;
  Held<IPrincipal> principal;
  Held<IActionCollection> actions;
  Held<IAction> action;
  Held<IExecAction> exec;
  ASSERT_EQ(task->get_Definition(&definition.p), S_OK);
  ASSERT_EQ(definition->get_Principal(&principal.p), S_OK);
  // Both start with values other than the expected ones, so a getter that writes nothing is
  // noticed.
  TASK_LOGON_TYPE logon = TASK_LOGON_NONE;
  TASK_RUNLEVEL_TYPE level = TASK_RUNLEVEL_LUA;
  EXPECT_EQ(principal->get_LogonType(&logon), S_OK);
  EXPECT_EQ(principal->get_RunLevel(&level), S_OK);
  EXPECT_EQ(logon, TASK_LOGON_INTERACTIVE_TOKEN);
  EXPECT_EQ(level, TASK_RUNLEVEL_HIGHEST);
  ASSERT_EQ(definition->get_Actions(&actions.p), S_OK);
  // COM collections count from 1.
  ASSERT_EQ(actions->get_Item(1, &action.p), S_OK);
  ASSERT_EQ(action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(&exec.p)), S_OK);
  BSTR program = nullptr;
  ASSERT_EQ(exec->get_Path(&program), S_OK);
  EXPECT_EQ(std::u16string(program), u"/opt/tarn/helper");
  SysFreeString(program);

  std::string stored = ReadText(dir_ + "/root/Tasks/Helper.xml");
  EXPECT_NE(stored.find("<LogonType>InteractiveToken</LogonType>"), std::string::npos) << stored;
  EXPECT_NE(stored.find("<RunLevel>HighestAvailable</RunLevel>"), std::string::npos) << stored;
  EXPECT_NE(stored.find("<LogonTrigger>"), std::string::npos) << stored;
  // The logon trigger takes effect as a desktop autostart entry, so a task leaves two files, and
  // deleting it must remove both.
  std::string entry = dir_ + "/config/autostart/tokensuite-task-Helper.desktop";
  EXPECT_TRUE(std::filesystem::exists(entry));

  EXPECT_EQ(root_->DeleteTask(Bstr(u"Helper").b, 0), S_OK);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/root/Tasks/Helper.xml"));
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(TaskSchedulerTest, MissingTasksAndBadNames) {
  Held<IRegisteredTask> task;
  EXPECT_EQ(root_->GetTask(Bstr(u"Nobody").b, &task.p), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(task.p, nullptr);
  EXPECT_EQ(root_->DeleteTask(Bstr(u"Nobody").b, 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // The empty name, the folder itself, the parent directory and anything with a further separator
  // are refused by registration and lookup alike. Since the lookups fail, task.p stays null and
  // can be used again.
  for (const char16_t* name : {u"", u"\\", u"..", u"a/b", u"\\sub\\task", u"../../etc"}) {
    EXPECT_EQ(Register(name, u"/bin/true", u""), E_INVALIDARG);
    EXPECT_EQ(root_->GetTask(Bstr(name).b, &task.p), E_INVALIDARG);
  }
  // Taken from root/Tasks, ../../etc would lead to this place.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/etc"));
  ASSERT_EQ(Register(u"Once", u"/bin/true", u""), S_OK);
  // TASK_CREATE accepts only a new name and TASK_UPDATE only an existing one; the default flag in
  // Register covers both.
  EXPECT_EQ(Register(u"Once", u"/bin/false", u"", TASK_CREATE), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(Register(u"Other", u"/bin/false", u"", TASK_UPDATE), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// Arguments pass through two layers of escaping, the quoting of Exec and then that of desktop
// entry strings. One backslash becomes two and then four; a quote or dollar sign gets one
// backslash, which the second layer doubles. A percent sign is doubled because it would begin a
// field code.
TEST_F(TaskSchedulerTest, AutostartEntryQuotesTheCommandLine) {
  ASSERT_EQ(Register(u"Quoted", u"/opt/my app/run", u"--name \"two words\" say\\\"hi $HOME 50% back\\slash"), S_OK);
  std::string entry = ReadText(dir_ + "/config/autostart/tokensuite-task-Quoted.desktop");
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=\"/opt/my app/run\" \"--name\" \"two words\" \"say\\\\\"hi\" \"\\\\$HOME\" \"50%%\" "
                       "\"back\\\\\\\\slash\"\n"),
            std::string::npos)
      << entry;
  // Registering again replaces the entry.
  ASSERT_EQ(Register(u"Quoted", u"/bin/true", u""), S_OK);
  // The line ends right after the program, so empty arguments add no empty pair of quotes.
  EXPECT_NE(ReadText(dir_ + "/config/autostart/tokensuite-task-Quoted.desktop").find("\nExec=\"/bin/true\"\n"),
            std::string::npos);
}

// Does without the fixture, whose SetUp already connects.
TEST(TaskSchedulerService, FolderNeedsAConnection) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  Held<ITaskService> service;
  ASSERT_EQ(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                             reinterpret_cast<void**>(&service.p)),
            S_OK);
  Held<ITaskFolder> folder;
  EXPECT_EQ(service->GetFolder(Bstr(u"\\").b, &folder.p), SCHED_E_SERVICE_NOT_CONNECTED);
  VARIANT server;
  VariantInit(&server);
  server.vt = VT_BSTR;
  server.bstrVal = SysAllocString(u"elsewhere");
  // A server name other than the local machine is refused, and the service can still be connected
  // afterwards.
  EXPECT_EQ(service->Connect(server, Empty(), Empty(), Empty()), HRESULT_FROM_WIN32(ERROR_BAD_NETPATH));
  // Frees the string, which the VARIANT owns.
  VariantClear(&server);
  ASSERT_EQ(service->Connect(Empty(), Empty(), Empty(), Empty()), S_OK);
  EXPECT_EQ(service->GetFolder(Bstr(u"\\Other").b, &folder.p), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Released by hand because Held's destructor would run after CoUninitialize. folder needs no
  // such step, as both GetFolder calls fail.
  service.p->Release();
  service.p = nullptr;
  CoUninitialize();
}

}  // namespace
