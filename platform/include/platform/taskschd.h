// Task Scheduler 2.0: the service object (created by CLSID through CoCreateInstance), the root folder
// and the parts of a task definition that logon tasks use. A registered task is an XML file in the
// task store "<configuration root>/Tasks"; a task with a logon trigger also gets a desktop entry in the
// current user's autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart), named
// "tokensuite-task-<name>.desktop". Only the local computer and the root folder "\" exist; task names
// are plain names (no folders). Interfaces derive from IUnknown only (no late binding).
// Setting TOKENSUITE_TASKS_FAIL to a method name (e.g. "Connect", "get_Principal") makes that method
// fail with E_FAIL, so callers' error paths can be driven.
#pragma once

#include "platform/com_base.h"
#include "platform/oleauto.h"

typedef enum _TASK_LOGON_TYPE {
  TASK_LOGON_NONE = 0,
  TASK_LOGON_PASSWORD = 1,
  TASK_LOGON_S4U = 2,
  TASK_LOGON_INTERACTIVE_TOKEN = 3,
} TASK_LOGON_TYPE;

typedef enum _TASK_RUNLEVEL { TASK_RUNLEVEL_LUA = 0, TASK_RUNLEVEL_HIGHEST = 1 } TASK_RUNLEVEL_TYPE;

typedef enum _TASK_INSTANCES_POLICY {
  TASK_INSTANCES_PARALLEL = 0,
  TASK_INSTANCES_QUEUE = 1,
  TASK_INSTANCES_IGNORE_NEW = 2,
  TASK_INSTANCES_STOP_EXISTING = 3,
} TASK_INSTANCES_POLICY;

typedef enum _TASK_ACTION_TYPE { TASK_ACTION_EXEC = 0 } TASK_ACTION_TYPE;
typedef enum _TASK_TRIGGER_TYPE2 { TASK_TRIGGER_LOGON = 9 } TASK_TRIGGER_TYPE2;

typedef enum _TASK_CREATION {
  TASK_VALIDATE_ONLY = 0x1,
  TASK_CREATE = 0x2,
  TASK_UPDATE = 0x4,
  TASK_CREATE_OR_UPDATE = 0x6,
} TASK_CREATION;

// A task name that is empty, holds a folder separator or "..", or a folder other than "\".
#define SCHED_E_INVALID_NAME E_INVALIDARG
// A method of the service before Connect.
#define SCHED_E_SERVICE_NOT_CONNECTED ((HRESULT)0x80041324L)

constexpr CLSID CLSID_TaskScheduler = {0x0F87369F, 0xA4E5, 0x4CFC, {0xBD, 0x3E, 0x73, 0xE6, 0x15, 0x45, 0x72, 0xDD}};
constexpr IID IID_ITaskService = {0x2FABA4C7, 0x4DA9, 0x4013, {0x96, 0x97, 0x20, 0xCC, 0x3F, 0xD4, 0x0F, 0x85}};
constexpr IID IID_ITaskFolder = {0x8CFAC062, 0xA080, 0x4C15, {0x9A, 0x88, 0xAA, 0x7C, 0x2A, 0xF8, 0x0D, 0xFC}};
constexpr IID IID_ITaskDefinition = {0xF5BC8FC5, 0x536D, 0x4F77, {0xB8, 0x52, 0xFB, 0xC1, 0x35, 0x6F, 0xDE, 0xB6}};
constexpr IID IID_IRegistrationInfo = {0x416D8B73, 0xCB41, 0x4EA1, {0x80, 0x5C, 0x9B, 0xE9, 0xA5, 0xAC, 0x4A, 0x74}};
constexpr IID IID_IPrincipal = {0xD98D51E5, 0xC9B4, 0x496A, {0xA9, 0xC1, 0x18, 0x98, 0x02, 0x61, 0xCF, 0x0F}};
constexpr IID IID_ITaskSettings = {0x8FD4711D, 0x2D02, 0x4C8C, {0x87, 0xE3, 0xEF, 0xF6, 0x99, 0xDE, 0x12, 0x7E}};
constexpr IID IID_IActionCollection = {0x02820E19, 0x7B98, 0x4ED2, {0xB2, 0xE8, 0xFD, 0xCC, 0xCE, 0xFF, 0x61, 0x9B}};
constexpr IID IID_IAction = {0xBAE54997, 0x48B1, 0x4CBE, {0x99, 0x65, 0xD6, 0xBE, 0x26, 0x3E, 0xBE, 0xA4}};
constexpr IID IID_IExecAction = {0x4C3D624D, 0xFD6B, 0x49A3, {0xB9, 0xB7, 0x09, 0xCB, 0x3C, 0xD3, 0xF0, 0x47}};
constexpr IID IID_ITriggerCollection = {0x85DF5081, 0x1B24, 0x4F32, {0x87, 0x8A, 0xD9, 0xD1, 0x4D, 0xF4, 0xCB, 0x77}};
constexpr IID IID_ITrigger = {0x09941815, 0xEA89, 0x4B5B, {0x89, 0xE0, 0x2A, 0x77, 0x38, 0x01, 0xFA, 0xC3}};
constexpr IID IID_IRegisteredTask = {0x9C86F320, 0xDEE3, 0x4DD1, {0xB9, 0x72, 0xA3, 0x03, 0xF2, 0x6B, 0x06, 0x1E}};

struct IRegistrationInfo : public IUnknown {
  virtual HRESULT get_Author(BSTR* pAuthor) = 0;
  virtual HRESULT put_Author(BSTR author) = 0;
};

struct IPrincipal : public IUnknown {
  virtual HRESULT get_LogonType(TASK_LOGON_TYPE* pLogon) = 0;
  virtual HRESULT put_LogonType(TASK_LOGON_TYPE logon) = 0;
  virtual HRESULT get_RunLevel(TASK_RUNLEVEL_TYPE* pRunLevel) = 0;
  virtual HRESULT put_RunLevel(TASK_RUNLEVEL_TYPE runLevel) = 0;
};

struct ITaskSettings : public IUnknown {
  virtual HRESULT put_StopIfGoingOnBatteries(VARIANT_BOOL stop) = 0;
  virtual HRESULT put_DisallowStartIfOnBatteries(VARIANT_BOOL disallow) = 0;
  virtual HRESULT put_AllowDemandStart(VARIANT_BOOL allow) = 0;
  virtual HRESULT put_StartWhenAvailable(VARIANT_BOOL start) = 0;
  virtual HRESULT put_MultipleInstances(TASK_INSTANCES_POLICY policy) = 0;
};

struct IAction : public IUnknown {
  virtual HRESULT get_Type(TASK_ACTION_TYPE* pType) = 0;
};

struct IExecAction : public IAction {
  virtual HRESULT get_Path(BSTR* pPath) = 0;
  virtual HRESULT put_Path(BSTR path) = 0;
  virtual HRESULT get_Arguments(BSTR* pArgument) = 0;
  virtual HRESULT put_Arguments(BSTR argument) = 0;
};

// Items count from 1.
struct IActionCollection : public IUnknown {
  virtual HRESULT get_Count(LONG* pCount) = 0;
  virtual HRESULT get_Item(LONG index, IAction** ppAction) = 0;
  virtual HRESULT Create(TASK_ACTION_TYPE type, IAction** ppAction) = 0;
};

struct ITrigger : public IUnknown {
  virtual HRESULT get_Type(TASK_TRIGGER_TYPE2* pType) = 0;
};

struct ITriggerCollection : public IUnknown {
  virtual HRESULT get_Count(LONG* pCount) = 0;
  virtual HRESULT Create(TASK_TRIGGER_TYPE2 type, ITrigger** ppTrigger) = 0;
};

struct ITaskDefinition : public IUnknown {
  virtual HRESULT get_RegistrationInfo(IRegistrationInfo** ppRegistrationInfo) = 0;
  virtual HRESULT get_Principal(IPrincipal** ppPrincipal) = 0;
  virtual HRESULT get_Settings(ITaskSettings** ppSettings) = 0;
  virtual HRESULT get_Actions(IActionCollection** ppActions) = 0;
  virtual HRESULT get_Triggers(ITriggerCollection** ppTriggers) = 0;
};

struct IRegisteredTask : public IUnknown {
  virtual HRESULT get_Name(BSTR* pName) = 0;
  // "\<name>".
  virtual HRESULT get_Path(BSTR* pPath) = 0;
  virtual HRESULT get_Definition(ITaskDefinition** ppDefinition) = 0;
};

struct ITaskFolder : public IUnknown {
  virtual HRESULT get_Path(BSTR* pPath) = 0;
  // A missing task gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
  virtual HRESULT GetTask(BSTR path, IRegisteredTask** ppTask) = 0;
  virtual HRESULT DeleteTask(BSTR name, LONG flags) = 0;
  // Only the current user with an interactive token (user, password and sddl empty); the flags must
  // allow what the store holds (TASK_CREATE for a new task, TASK_UPDATE for an existing one).
  virtual HRESULT RegisterTaskDefinition(BSTR path, ITaskDefinition* pDefinition, LONG flags, VARIANT userId,
                                         VARIANT password, TASK_LOGON_TYPE logonType, VARIANT sddl,
                                         IRegisteredTask** ppTask) = 0;
};

struct ITaskService : public IUnknown {
  // Only the local computer and the current user: every argument empty (VT_EMPTY, VT_NULL or "").
  virtual HRESULT Connect(VARIANT serverName, VARIANT user, VARIANT domain, VARIANT password) = 0;
  virtual HRESULT get_Connected(VARIANT_BOOL* pConnected) = 0;
  // Only "\".
  virtual HRESULT GetFolder(BSTR path, ITaskFolder** ppFolder) = 0;
  virtual HRESULT NewTask(DWORD flags, ITaskDefinition** ppDefinition) = 0;
};
