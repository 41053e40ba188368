/*
 * Creates, deletes and reads back logon tasks in the root folder of the Task Scheduler through its
 * COM interfaces. An export connects with ConnectTaskService, works inside an inner block that
 * owns the interfaces, and calls CoUninitialize once that block has released them. NewTask first
 * deletes a task of the same name, then RegisterLogonTask has BuildDefinition fill a new
 * definition and registers it. Failures that the user should see travel as a Step value to
 * ShowFailure, which picks the message box. Exceptions end as FALSE at the exported functions.
 */
#include "platform/taskschd.h"
#include "platform/window.h"
#include "winapi/TarnWinApi.h"

namespace {

// The steps of the task exports that tell the user when they fail.
enum class Step {
  kComInit,
  kCreateService,
  kConnect,
  kRootFolder,
  kNewDefinition,
  kRegistrationInfo,
  kPrincipal,
  kSettings,
  kAction,
  kTriggers,
  kLogonTrigger,
  kRegister,
  kReadDefinition,
  kPathLength,
};

// One message box: the step it belongs to, its text and its caption.
struct StepBox {
  Step step;
  const char16_t* text;
  const char16_t* caption;
};

// Rows are found by their step, not by position, so their order is free, but a step without a row
// would fail silently. The tests compare text and caption exactly, including the different
// spelling of the first caption.
const StepBox kStepBoxes[] = {
    {Step::kComInit, u"初始化COM接口环境失败!", u"Error"},
    {Step::kCreateService, u"创建任务服务对象失败", u"ERROR"},
    {Step::kConnect, u"连接到任务服务失败!", u"ERROR"},
    {Step::kRootFolder, u"获取根任务的指针失败!", u"ERROR"},
    {Step::kNewDefinition, u"创建任务失败!", u"ERROR"},
    {Step::kRegistrationInfo, u"设置注册信息失败", u"ERROR"},
    {Step::kPrincipal, u"这只登录类型和运行权限失败！", u"ERROR"},
    {Step::kSettings, u"设置其他信息失败！", u"ERROR"},
    {Step::kAction, u"创建执行动作失败！", u"ERROR"},
    {Step::kTriggers, u"设置触发器失败！", u"ERROR"},
    {Step::kLogonTrigger, u"创建触发器失败！", u"ERROR"},
    {Step::kRegister, u"注册任务计划失败！", u"ERROR"},
    {Step::kReadDefinition, u"获取任务定义对象失败！", u"ERROR"},
    {Step::kPathLength, u"路径长度！", u"ERROR"},
};

void ShowFailure(Step step) {
  for (const StepBox& box : kStepBoxes)
    if (box.step == step) MessageBoxW(nullptr, box.text, box.caption, MB_OK);
}

// Releases the interface it holds when it goes.
template <class T>
class Held {
 public:
  Held() = default;
  // A copy would release the same interface twice.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p_) p_->Release();
  }
  // Hands out the slot for a COM out parameter. It does not release a pointer already held, so a
  // Held is to be filled once.
  T** operator&() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// A BSTR freed when it goes; null when the text is null or memory runs out.
class Text {
 public:
  explicit Text(const char16_t* text) : b_(SysAllocString(text)) {}
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { SysFreeString(b_); }
  // Lends the string to a call; the Text still owns and frees it.
  operator BSTR() const { return b_; }

 private:
  BSTR b_;
};

VARIANT EmptyVariant() {
  VARIANT value;
  VariantInit(&value);
  return value;
}

// The service and its root folder; COM is initialised while it is connected.
struct TaskService {
  // Members are destroyed in reverse order, so the folder is released before the service it came
  // from.
  Held<ITaskService> service;
  Held<ITaskFolder> root;
};

bool ConnectTaskService(TaskService* tasks) {
  // S_FALSE, for a thread where COM is already initialised in this mode, passes as success. A
  // thread in the multithreaded apartment gets a failure and the box.
  if (FAILED(CoInitialize(nullptr))) {
    ShowFailure(Step::kComInit);
    return false;
  }
  if (FAILED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                              reinterpret_cast<void**>(&tasks->service)))) {
    ShowFailure(Step::kCreateService);
    return false;
  }
  // Four empty variants stand for the local computer and the calling user.
  if (FAILED(tasks->service->Connect(EmptyVariant(), EmptyVariant(), EmptyVariant(), EmptyVariant()))) {
    ShowFailure(Step::kConnect);
    return false;
  }
  // The temporary Text lives until the whole call has returned, so the string is valid throughout
  // it.
  if (FAILED(tasks->service->GetFolder(Text(u"\\"), &tasks->root))) {
    ShowFailure(Step::kRootFolder);
    return false;
  }
  return true;
}

// The && chain stops at the first failure, so info is dereferenced only after it was obtained. The
// other setters below rely on the same order.
bool SetRegistrationInfo(ITaskDefinition* definition, LPCWSTR author) {
  Held<IRegistrationInfo> info;
  return SUCCEEDED(definition->get_RegistrationInfo(&info)) && SUCCEEDED(info->put_Author(Text(author)));
}

// The task runs in the session of the logged-on user, with the highest rights that user has, and
// needs no stored password.
bool SetPrincipal(ITaskDefinition* definition) {
  Held<IPrincipal> principal;
  return SUCCEEDED(definition->get_Principal(&principal)) &&
         SUCCEEDED(principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN)) &&
         SUCCEEDED(principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST));
}

// Both battery flags have to be off: one would stop a running task on battery power, the other
// would keep it from starting. A missed start is not made up later, and a new start runs beside an
// instance that is still going.
bool SetSettings(ITaskDefinition* definition) {
  Held<ITaskSettings> settings;
  return SUCCEEDED(definition->get_Settings(&settings)) &&
         SUCCEEDED(settings->put_StopIfGoingOnBatteries(VARIANT_FALSE)) &&
         SUCCEEDED(settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE)) &&
         SUCCEEDED(settings->put_AllowDemandStart(VARIANT_TRUE)) &&
         SUCCEEDED(settings->put_StartWhenAvailable(VARIANT_FALSE)) &&
         SUCCEEDED(settings->put_MultipleInstances(TASK_INSTANCES_PARALLEL));
}

// The collection creates a general IAction; path and arguments belong to IExecAction, which has to
// be queried from it.
bool SetExecAction(ITaskDefinition* definition, LPCWSTR program, LPCWSTR arguments) {
  Held<IActionCollection> actions;
  Held<IAction> action;
  Held<IExecAction> exec;
  return SUCCEEDED(definition->get_Actions(&actions)) && SUCCEEDED(actions->Create(TASK_ACTION_EXEC, &action)) &&
         SUCCEEDED(action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(&exec))) &&
         SUCCEEDED(exec->put_Path(Text(program))) && SUCCEEDED(exec->put_Arguments(Text(arguments)));
}

// Reports its own step because its two calls have different boxes. The trigger gets no user, so it
// is not tied to the logon of one account.
bool AddLogonTrigger(ITaskDefinition* definition, Step* failed) {
  Held<ITriggerCollection> triggers;
  Held<ITrigger> trigger;
  if (FAILED(definition->get_Triggers(&triggers))) {
    *failed = Step::kTriggers;
    return false;
  }
  if (FAILED(triggers->Create(TASK_TRIGGER_LOGON, &trigger))) {
    *failed = Step::kLogonTrigger;
    return false;
  }
  return true;
}

// Sets the definition's parts in order; *failed names the first step that fails.
bool BuildDefinition(ITaskDefinition* definition, LPCWSTR program, LPCWSTR arguments, LPCWSTR author, Step* failed) {
  *failed = Step::kRegistrationInfo;
  // The step is stored before the call it names, so an early return leaves the right one in
  // *failed.
  if (!SetRegistrationInfo(definition, author)) return false;
  *failed = Step::kPrincipal;
  if (!SetPrincipal(definition)) return false;
  *failed = Step::kSettings;
  if (!SetSettings(definition)) return false;
  *failed = Step::kAction;
  if (!SetExecAction(definition, program, arguments)) return false;
  return AddLogonTrigger(definition, failed);
}

BOOL RegisterLogonTask(const TaskService& tasks, LPCWSTR name, LPCWSTR program, LPCWSTR arguments, LPCWSTR author) {
  Held<ITaskDefinition> definition;
  if (FAILED(tasks.service->NewTask(0, &definition))) {
    ShowFailure(Step::kNewDefinition);
    return FALSE;
  }
  Step failed = Step::kRegister;
  if (!BuildDefinition(definition.get(), program, arguments, author, &failed)) {
    ShowFailure(failed);
    return FALSE;
  }
  VARIANT sddl;
  VariantInit(&sddl);
  sddl.vt = VT_BSTR;
  // The variant owns this string until VariantClear, which has to wait until the registration call
  // has returned.
  sddl.bstrVal = SysAllocString(u"");
  Held<IRegisteredTask> registered;
  // Create-or-update also succeeds when a task of this name still exists. The empty user and
  // password go with the interactive token logon.
  HRESULT hr = tasks.root->RegisterTaskDefinition(Text(name), definition.get(), TASK_CREATE_OR_UPDATE, EmptyVariant(),
                                                  EmptyVariant(), TASK_LOGON_INTERACTIVE_TOKEN, sddl, &registered);
  VariantClear(&sddl);
  if (FAILED(hr)) {
    ShowFailure(Step::kRegister);
    return FALSE;
  }
  return TRUE;
}

// The program path of a task's first action; false when the definition or action cannot be read.
bool FirstProgramPath(IRegisteredTask* task, BSTR* path) {
  Held<ITaskDefinition> definition;
  Held<IActionCollection> actions;
  Held<IAction> action;
  Held<IExecAction> exec;
  // The collection counts from 1. An action that does not run a program has no IExecAction and
  // fails here, with path still unset.
  return SUCCEEDED(task->get_Definition(&definition)) && SUCCEEDED(definition->get_Actions(&actions)) &&
         SUCCEEDED(actions->get_Item(1, &action)) &&
         SUCCEEDED(action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(&exec))) &&
         SUCCEEDED(exec->get_Path(path));
}

BOOL CopyProgramPath(ITaskFolder* root, LPCWSTR name, LPWSTR buffer, DWORD size) {
  Held<IRegisteredTask> task;
  if (FAILED(root->GetTask(Text(name), &task))) return TRUE;  // a missing task counts as success
  BSTR path = nullptr;
  if (!FirstProgramPath(task.get(), &path)) {
    ShowFailure(Step::kReadDefinition);
    return FALSE;
  }
  // A null path counts as length 0, so the buffer then receives just the terminator.
  UINT length = SysStringLen(path);
  // The sum is made in 64 bits so that it cannot wrap. A path of 20 characters needs a size of 21.
  if (!buffer || size < static_cast<uint64_t>(length) + 1) {
    SysFreeString(path);
    ShowFailure(Step::kPathLength);
    return FALSE;
  }
  for (UINT i = 0; i < length; ++i) buffer[i] = path[i];
  buffer[length] = u'\0';
  SysFreeString(path);
  return TRUE;
}

}  // namespace

// Answers FALSE for a missing task. A failed deletion shows no box; a failed connection does.
SUITE_EXPORT BOOL DeleteTask(LPCWSTR name) {
  // An exception must not leave a function that C code can call.
  try {
    BOOL deleted = FALSE;
    {
      // The block ends before CoUninitialize because interfaces must not be released after it.
      TaskService tasks;
      if (!ConnectTaskService(&tasks)) return FALSE;
      deleted = SUCCEEDED(tasks.root->DeleteTask(Text(name), 0));
    }
    CoUninitialize();
    return deleted;
  } catch (...) {
    return FALSE;
  }
}

SUITE_EXPORT BOOL NewTask(LPCWSTR name, LPCWSTR program, LPCWSTR arguments, LPCWSTR author) {
  try {
    // The result is ignored, since usually there is nothing to delete. This call connects on its
    // own, so a connection that fails shows its box here and again below.
    DeleteTask(name);
    BOOL registered = FALSE;
    {
      TaskService tasks;
      if (!ConnectTaskService(&tasks)) return FALSE;
      registered = RegisterLogonTask(tasks, name, program, arguments, author);
    }
    CoUninitialize();
    return registered;
  } catch (...) {
    return FALSE;
  }
}

SUITE_EXPORT BOOL GetTaskProgramPath(LPCWSTR name, LPWSTR buffer, DWORD size) {
  try {
    BOOL copied = FALSE;
    {
      TaskService tasks;
      if (!ConnectTaskService(&tasks)) return FALSE;
      copied = CopyProgramPath(tasks.root.get(), name, buffer, size);
    }
    CoUninitialize();
    return copied;
  } catch (...) {
    return FALSE;
  }
}
