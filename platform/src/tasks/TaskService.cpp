// The service object, the root folder and registered tasks, and the class object that the COM group
// hands out for CLSID_TaskScheduler.
#include <new>

#include "ComPart.h"
#include "TaskDefinition.h"
#include "TaskStore.h"
#include "platform/com_object.h"

namespace platform {
namespace tasks {
namespace {

// A BSTR variant is empty when its string is null or has no characters, since SysStringLen gives 0
// for null. Other types, even a numeric zero, count as a value and make the callers refuse the
// request.
bool IsEmptyVariant(const VARIANT& value) {
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return true;
  return value.vt == VT_BSTR && SysStringLen(value.bstrVal) == 0;
}

// Holds a task as it was when loaded or saved. It does not read the store again, so later changes
// to the stored task do not show here.
class RegisteredTask final : public ComPart<IRegisteredTask> {
 public:
  RegisteredTask(std::u16string name, std::shared_ptr<TaskData> data) : name_(std::move(name)), data_(std::move(data)) {}
  HRESULT get_Name(BSTR* pName) override { return ToBstr(name_, pName); }
  HRESULT get_Path(BSTR* pPath) override {
    try {
      return ToBstr(u"\\" + name_, pPath);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT get_Definition(ITaskDefinition** ppDefinition) override {
    if (!ppDefinition) return E_POINTER;
    *ppDefinition = nullptr;
    if (Injected("get_Definition")) return E_FAIL;
    try {
      // The caller gets a copy, so edits to it reach neither this object nor the store until it is
      // registered again. Hand turns a null from NewDefinition into E_OUTOFMEMORY.
      return Hand(NewDefinition(data_->Copy()), ppDefinition);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  void* Find(REFIID riid) override { return IsEqualIID(riid, IID_IRegisteredTask) ? this : nullptr; }
  std::u16string name_;
  std::shared_ptr<TaskData> data_;
};

class RootFolder final : public ComPart<ITaskFolder> {
 public:
  HRESULT get_Path(BSTR* pPath) override { return ToBstr(u"\\", pPath); }

  HRESULT GetTask(BSTR path, IRegisteredTask** ppTask) override {
    if (!ppTask) return E_POINTER;
    *ppTask = nullptr;
    try {
      std::u16string name;
      if (!TaskNameOf(FromBstr(path), &name)) return SCHED_E_INVALID_NAME;
      std::shared_ptr<TaskData> data;
      HRESULT hr = LoadTask(name, &data);
      if (FAILED(hr)) return hr;
      return Hand(new RegisteredTask(name, data), ppTask);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT DeleteTask(BSTR name, LONG) override {
    try {
      std::u16string plain;
      if (!TaskNameOf(FromBstr(name), &plain)) return SCHED_E_INVALID_NAME;
      return RemoveTask(plain);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  // Name, definition and account are checked before the store is consulted, and nothing is written
  // until all checks have passed. ppTask may be null when the caller does not want the object;
  // otherwise *ppTask is null on every failure.
  HRESULT RegisterTaskDefinition(BSTR path, ITaskDefinition* pDefinition, LONG flags, VARIANT userId,
                                 VARIANT password, TASK_LOGON_TYPE logonType, VARIANT sddl,
                                 IRegisteredTask** ppTask) override {
    if (ppTask) *ppTask = nullptr;
    if (Injected("RegisterTaskDefinition")) return E_FAIL;
    try {
      std::u16string name;
      if (!TaskNameOf(FromBstr(path), &name)) return SCHED_E_INVALID_NAME;
      std::shared_ptr<TaskData> source = DataOf(pDefinition);
      if (!source || source->actions.empty() || source->actions.front()->path.empty()) return E_INVALIDARG;
      // Tasks run as the current user only.
      if (!IsEmptyVariant(userId) || !IsEmptyVariant(password) || !IsEmptyVariant(sddl)) return E_ACCESSDENIED;
      if (logonType != TASK_LOGON_INTERACTIVE_TOKEN && logonType != TASK_LOGON_NONE) return E_ACCESSDENIED;
      bool exists = TaskExists(name);
      // TASK_CREATE alone refuses a name that exists, and TASK_UPDATE alone refuses one that does
      // not. With both set, either case passes.
      if (exists && !(flags & TASK_UPDATE)) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
      if (!exists && !(flags & TASK_CREATE)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      // The copy keeps the logon type set below out of the caller's definition, and the caller's
      // later edits out of the registered task.
      std::shared_ptr<TaskData> data = source->Copy();
      // TASK_LOGON_NONE as the argument keeps the definition's own logon type.
      if (logonType != TASK_LOGON_NONE) data->logonType = logonType;
      if (flags & TASK_VALIDATE_ONLY) return S_OK;
      HRESULT hr = SaveTask(name, *data);
      // A null ppTask must return here, because Hand would report E_POINTER for a task that is
      // already saved.
      if (FAILED(hr) || !ppTask) return hr;
      return Hand(new RegisteredTask(name, data), ppTask);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  void* Find(REFIID riid) override { return IsEqualIID(riid, IID_ITaskFolder) ? this : nullptr; }
};

// Connect must succeed before GetFolder or NewTask will work. Once set, connected_ stays set, even
// if a later Connect is refused.
class TaskService final : public ComPart<ITaskService> {
 public:
  HRESULT Connect(VARIANT serverName, VARIANT user, VARIANT domain, VARIANT password) override {
    if (Injected("Connect")) return E_FAIL;
    if (!IsEmptyVariant(serverName)) return HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
    if (!IsEmptyVariant(user) || !IsEmptyVariant(domain) || !IsEmptyVariant(password)) return E_ACCESSDENIED;
    connected_ = true;
    return S_OK;
  }
  HRESULT get_Connected(VARIANT_BOOL* pConnected) override {
    if (!pConnected) return E_POINTER;
    *pConnected = connected_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT GetFolder(BSTR path, ITaskFolder** ppFolder) override {
    if (!ppFolder) return E_POINTER;
    *ppFolder = nullptr;
    if (!connected_) return SCHED_E_SERVICE_NOT_CONNECTED;
    if (Injected("GetFolder")) return E_FAIL;
    // The root, a single backslash, is the only folder. A null or empty path is not taken to mean
    // the root.
    if (FromBstr(path) != u"\\") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return Hand(new (std::nothrow) RootFolder(), ppFolder);
  }
  HRESULT NewTask(DWORD flags, ITaskDefinition** ppDefinition) override {
    if (!ppDefinition) return E_POINTER;
    *ppDefinition = nullptr;
    if (!connected_) return SCHED_E_SERVICE_NOT_CONNECTED;
    if (Injected("NewTask")) return E_FAIL;
    if (flags != 0) return E_INVALIDARG;
    try {
      // The new definition starts from TaskData's defaults and lives only in memory until
      // RegisterTaskDefinition saves it.
      return Hand(NewDefinition(std::make_shared<TaskData>()), ppDefinition);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  void* Find(REFIID riid) override { return IsEqualIID(riid, IID_ITaskService) ? this : nullptr; }
  bool connected_ = false;
};

// One factory serves the whole process; TaskSchedulerClassObject queries this object instead of
// making another.
ProcessClassFactory<TaskService> g_factory;

}  // namespace
}  // namespace tasks
}  // namespace platform

// The class object of CLSID_TaskScheduler, for the COM group's activation.
extern "C" HRESULT TaskSchedulerClassObject(REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  return platform::tasks::g_factory.QueryInterface(riid, ppv);
}
