/*
 * Implements a task definition as a group of small COM-style objects that are all views over one
 * TaskData. TaskDefinition makes a fresh part object on each getter call and gives it a share of
 * the same data, so a value set through one part is seen by the others and by DataOf, and a part
 * may outlive the definition it came from. Setters that refuse a value or an injected failure do
 * so before they touch the data. No lock guards the data, so one definition must not be changed
 * from several threads at once.
 */
#include "TaskDefinition.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "ComPart.h"

namespace platform {
namespace tasks {

// The environment is read on each call, so the knob can change while the process runs. It holds
// one exact, case-sensitive name; labels such as Create(Action) and Create(Trigger) keep methods
// of the same name apart.
bool Injected(const char* method) {
  const char* knob = std::getenv("TOKENSUITE_TASKS_FAIL");
  return knob && std::strcmp(knob, method) == 0;
}

// A null BSTR counts as an empty string. The length comes from the BSTR itself, so embedded null
// characters survive, and TaskNameOf can refuse them.
std::u16string FromBstr(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

// The caller owns the new BSTR and frees it with SysFreeString. Empty text gives a zero-length
// BSTR, so null can stand for out of memory.
HRESULT ToBstr(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

bool TaskData::HasLogonTrigger() const {
  for (TASK_TRIGGER_TYPE2 type : triggers)
    if (type == TASK_TRIGGER_LOGON) return true;
  return false;
}

std::shared_ptr<TaskData> TaskData::Copy() const {
  auto copy = std::make_shared<TaskData>(*this);
  // Copying the vector duplicates only the pointers. Without this loop a put_Path on the copy
  // would also change the original's action.
  for (auto& action : copy->actions) action = std::make_shared<ExecData>(*action);
  return copy;
}

namespace {

class RegistrationInfo final : public ComPart<IRegistrationInfo> {
 public:
  explicit RegistrationInfo(std::shared_ptr<TaskData> data) : data_(std::move(data)) {}
  HRESULT get_Author(BSTR* pAuthor) override { return ToBstr(data_->author, pAuthor); }
  HRESULT put_Author(BSTR author) override {
    if (Injected("put_Author")) return E_FAIL;
    data_->author = FromBstr(author);
    return S_OK;
  }

 private:
  void* Find(REFIID riid) override { return IsEqualIID(riid, IID_IRegistrationInfo) ? this : nullptr; }
  std::shared_ptr<TaskData> data_;
};

class Principal final : public ComPart<IPrincipal> {
 public:
  explicit Principal(std::shared_ptr<TaskData> data) : data_(std::move(data)) {}
  HRESULT get_LogonType(TASK_LOGON_TYPE* pLogon) override {
    if (!pLogon) return E_POINTER;
    *pLogon = data_->logonType;
    return S_OK;
  }
  HRESULT put_LogonType(TASK_LOGON_TYPE logon) override {
    if (Injected("put_LogonType")) return E_FAIL;
    // The accepted range matches the entries of kLogonTypes in TaskStore.cpp, which TaskXml
    // indexes with this value unchecked. Widening it here needs a new word there.
    if (logon < TASK_LOGON_NONE || logon > TASK_LOGON_INTERACTIVE_TOKEN) return E_INVALIDARG;
    data_->logonType = logon;
    return S_OK;
  }
  HRESULT get_RunLevel(TASK_RUNLEVEL_TYPE* pRunLevel) override {
    if (!pRunLevel) return E_POINTER;
    *pRunLevel = data_->runLevel;
    return S_OK;
  }
  HRESULT put_RunLevel(TASK_RUNLEVEL_TYPE runLevel) override {
    if (Injected("put_RunLevel")) return E_FAIL;
    if (runLevel != TASK_RUNLEVEL_LUA && runLevel != TASK_RUNLEVEL_HIGHEST) return E_INVALIDARG;
    data_->runLevel = runLevel;
    return S_OK;
  }

 private:
  void* Find(REFIID riid) override { return IsEqualIID(riid, IID_IPrincipal) ? this : nullptr; }
  std::shared_ptr<TaskData> data_;
};

class TaskSettings final : public ComPart<ITaskSettings> {
 public:
  explicit TaskSettings(std::shared_ptr<TaskData> data) : data_(std::move(data)) {}
  HRESULT put_StopIfGoingOnBatteries(VARIANT_BOOL stop) override { return Set(&TaskData::stopIfGoingOnBatteries, stop); }
  HRESULT put_DisallowStartIfOnBatteries(VARIANT_BOOL disallow) override {
    return Set(&TaskData::disallowStartIfOnBatteries, disallow);
  }
  HRESULT put_AllowDemandStart(VARIANT_BOOL allow) override { return Set(&TaskData::allowDemandStart, allow); }
  HRESULT put_StartWhenAvailable(VARIANT_BOOL start) override { return Set(&TaskData::startWhenAvailable, start); }
  HRESULT put_MultipleInstances(TASK_INSTANCES_POLICY policy) override {
    // A policy outside this range would index past kInstancePolicies when the task is saved.
    if (policy < TASK_INSTANCES_PARALLEL || policy > TASK_INSTANCES_STOP_EXISTING) return E_INVALIDARG;
    data_->multipleInstances = policy;
    return S_OK;
  }

 private:
  // The member pointer selects the flag, so the four setters share one conversion. Both
  // VARIANT_TRUE, which is -1, and a plain 1 store true.
  HRESULT Set(bool TaskData::*field, VARIANT_BOOL value) {
    data_.get()->*field = value != VARIANT_FALSE;
    return S_OK;
  }
  void* Find(REFIID riid) override { return IsEqualIID(riid, IID_ITaskSettings) ? this : nullptr; }
  std::shared_ptr<TaskData> data_;
};

// Wraps one ExecData, not the whole TaskData. The definition's action list shares that ExecData,
// so put_Path and put_Arguments edit the definition directly, with no step to write the object
// back.
class ExecAction final : public ComPart<IExecAction> {
 public:
  explicit ExecAction(std::shared_ptr<ExecData> data) : data_(std::move(data)) {}
  HRESULT get_Type(TASK_ACTION_TYPE* pType) override {
    if (!pType) return E_POINTER;
    *pType = TASK_ACTION_EXEC;
    return S_OK;
  }
  HRESULT get_Path(BSTR* pPath) override { return ToBstr(data_->path, pPath); }
  HRESULT put_Path(BSTR path) override {
    if (Injected("put_Path")) return E_FAIL;
    data_->path = FromBstr(path);
    return S_OK;
  }
  HRESULT get_Arguments(BSTR* pArgument) override { return ToBstr(data_->arguments, pArgument); }
  HRESULT put_Arguments(BSTR argument) override {
    data_->arguments = FromBstr(argument);
    return S_OK;
  }

 private:
  void* Find(REFIID riid) override {
    // When the knob names this query, QueryInterface answers E_NOINTERFACE for IExecAction while
    // IAction still works.
    if (IsEqualIID(riid, IID_IExecAction) && !Injected("QueryInterface(IExecAction)")) return static_cast<IExecAction*>(this);
    if (IsEqualIID(riid, IID_IAction)) return static_cast<IAction*>(this);
    return nullptr;
  }
  std::shared_ptr<ExecData> data_;
};

class ActionCollection final : public ComPart<IActionCollection> {
 public:
  explicit ActionCollection(std::shared_ptr<TaskData> data) : data_(std::move(data)) {}
  HRESULT get_Count(LONG* pCount) override {
    if (!pCount) return E_POINTER;
    *pCount = static_cast<LONG>(data_->actions.size());
    return S_OK;
  }
  HRESULT get_Item(LONG index, IAction** ppAction) override {
    if (!ppAction) return E_POINTER;
    *ppAction = nullptr;
    if (Injected("get_Item")) return E_FAIL;
    // Positions count from 1: with two actions, 1 gives actions[0], 2 gives actions[1], and 0 or 3
    // is refused. Testing for less than 1 first keeps a negative index from becoming a huge
    // size_t.
    if (index < 1 || static_cast<size_t>(index) > data_->actions.size()) return E_INVALIDARG;
    return Hand(new (std::nothrow) ExecAction(data_->actions[index - 1]), ppAction);
  }
  HRESULT Create(TASK_ACTION_TYPE type, IAction** ppAction) override {
    if (!ppAction) return E_POINTER;
    *ppAction = nullptr;
    if (Injected("Create(Action)")) return E_FAIL;
    if (type != TASK_ACTION_EXEC) return E_NOTIMPL;
    // The allocations inside throw when memory runs out, and an exception must not cross a COM
    // method, so it becomes E_OUTOFMEMORY.
    try {
      auto action = std::make_shared<ExecData>();
      data_->actions.push_back(action);
      return Hand(new ExecAction(action), ppAction);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  void* Find(REFIID riid) override { return IsEqualIID(riid, IID_IActionCollection) ? this : nullptr; }
  std::shared_ptr<TaskData> data_;
};

class Trigger final : public ComPart<ITrigger> {
 public:
  explicit Trigger(TASK_TRIGGER_TYPE2 type) : type_(type) {}
  HRESULT get_Type(TASK_TRIGGER_TYPE2* pType) override {
    if (!pType) return E_POINTER;
    *pType = type_;
    return S_OK;
  }

 private:
  void* Find(REFIID riid) override { return IsEqualIID(riid, IID_ITrigger) ? this : nullptr; }
  TASK_TRIGGER_TYPE2 type_;
};

class TriggerCollection final : public ComPart<ITriggerCollection> {
 public:
  explicit TriggerCollection(std::shared_ptr<TaskData> data) : data_(std::move(data)) {}
  HRESULT get_Count(LONG* pCount) override {
    if (!pCount) return E_POINTER;
    *pCount = static_cast<LONG>(data_->triggers.size());
    return S_OK;
  }
  HRESULT Create(TASK_TRIGGER_TYPE2 type, ITrigger** ppTrigger) override {
    if (!ppTrigger) return E_POINTER;
    *ppTrigger = nullptr;
    if (Injected("Create(Trigger)")) return E_FAIL;
    // Logon is the one kind that TaskXml writes out, so other kinds are refused here instead of
    // being lost on save.
    if (type != TASK_TRIGGER_LOGON) return E_NOTIMPL;
    try {
      data_->triggers.push_back(type);
      return Hand(new Trigger(type), ppTrigger);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  void* Find(REFIID riid) override { return IsEqualIID(riid, IID_ITriggerCollection) ? this : nullptr; }
  std::shared_ptr<TaskData> data_;
};

class TaskDefinition final : public ComPart<ITaskDefinition> {
 public:
  explicit TaskDefinition(std::shared_ptr<TaskData> data) : data_(std::move(data)) {}
  HRESULT get_RegistrationInfo(IRegistrationInfo** out) override { return Part<RegistrationInfo>("get_RegistrationInfo", out); }
  HRESULT get_Principal(IPrincipal** out) override { return Part<Principal>("get_Principal", out); }
  HRESULT get_Settings(ITaskSettings** out) override { return Part<TaskSettings>("get_Settings", out); }
  HRESULT get_Actions(IActionCollection** out) override { return Part<ActionCollection>("get_Actions", out); }
  HRESULT get_Triggers(ITriggerCollection** out) override { return Part<TriggerCollection>("get_Triggers", out); }
  const std::shared_ptr<TaskData>& Data() const { return data_; }

 private:
  template <class T, class I>
  HRESULT Part(const char* method, I** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Injected(method)) return E_FAIL;
    return Hand(new (std::nothrow) T(data_), out);
  }
  void* Find(REFIID riid) override { return IsEqualIID(riid, IID_ITaskDefinition) ? this : nullptr; }
  std::shared_ptr<TaskData> data_;
};

}  // namespace

ITaskDefinition* NewDefinition(std::shared_ptr<TaskData> data) { return new (std::nothrow) TaskDefinition(std::move(data)); }

std::shared_ptr<TaskData> DataOf(ITaskDefinition* definition) {
  // The cast succeeds only for the class above; a foreign object or a null pointer gives null,
  // which RegisterTaskDefinition turns into E_INVALIDARG. The result is the live data, not a
  // snapshot.
  auto* own = dynamic_cast<TaskDefinition*>(definition);
  return own ? own->Data() : nullptr;
}

}  // namespace tasks
}  // namespace platform
