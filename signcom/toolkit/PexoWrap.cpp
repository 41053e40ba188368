/*
 * Serialises use of the signing toolkit component and turns its results, COM errors and exceptions
 * into JSON replies. Create makes the component and reads the saved parameters, Initialize passes
 * them to it, and SetInitParam adds libraries for the next initialisation. Hold takes the
 * wrapper's lock and notes the holder per thread, so that a re-initialisation started inside an
 * operation joins it instead of deadlocking. The client-library connection has locks of its own,
 * handleLock_ being taken before clientLock_.
 */
#include "signcom/toolkit/PexoWrap.h"

#include <cstdio>
#include <new>
#include <system_error>

#include "platform/clock.h"
#include "platform/com_error.h"
#include "signcom/log/DailyLog.h"
#include "signcom/text/TextUtil.h"
#include "signcom/toolkit/InitParamText.h"
#include "signcom/toolkit/PexoWrapHold.h"
#include "signcom/toolkit/ToolkitCalls.h"
#include "signcom/toolkit/ToolkitTexts.h"

namespace signcom {

namespace {

// The wrapper this thread has locked through Hold, or null; a thread holds one wrapper at most.
thread_local PexoWrap* t_holder = nullptr;

constexpr char kInitParamFile[] = "XMLparam.txt";

struct SetInitParamAnswer {
  int result;
  int32_t code;
  const char* msg;
};

// Result 0 has no row here, so success falls through the search to the data answer.
const SetInitParamAnswer kSetInitParamAnswers[] = {
    {1, 1, kTextInitParamBadFormat},
    {2, 2, kTextInitParamNotSaved},
};

}  // namespace

void SetComError(ResultReply& reply, HRESULT hr) {
  char text[32];
  // The cast makes the code print as unsigned hex: E_FAIL shows as 0x80004005 in the text, while
  // reply.code keeps -2147467259.
  std::snprintf(text, sizeof text, "COM error 0x%08X", static_cast<unsigned>(hr));
  WriteToLog("PexoWrap %s", text);
  reply.code = static_cast<int32_t>(hr);
  reply.msg = text;
}

// Re-initialisation for ResultReply::SetToolkitError: under this thread's hold, or taking the lock.
struct ToolkitHookAccess {
  // The wrapper of this thread's hold, else the process-wide one.
  static PexoWrap* HookTarget() {
    // An error may arise inside an operation on a wrapper other than the singleton; that wrapper
    // is the one to re-initialise.
    PexoWrap* held = PexoWrap::Hold::Holder();
    return held ? held : ToolkitSingleton();
  }
  static std::string InitialisingMessage() { return HookTarget()->Config().GetPexoInitErr(); }
  static void Reinitialize() {
    ResultReply scratch;
    HookTarget()->InitializeToolkit(scratch);
  }
};

PexoWrap::Hold::Hold(PexoWrap& wrap, Mode mode) : wrap_(wrap) {
  // A join inside this thread's own hold locks nothing and does not set owns_, so the destructor
  // leaves the lock to the outer hold.
  if (t_holder == &wrap && mode == kJoin) return;
  // A second plain hold on the same wrapper would wait for itself, and one on another wrapper
  // could deadlock with a thread locking in the opposite order. Both throw instead, which Answer
  // reports as E_FAIL.
  if (t_holder) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  wrap_.lock_.lock();
  owns_ = true;
  t_holder = &wrap_;
}

PexoWrap::Hold::~Hold() {
  if (!owns_) return;
  t_holder = nullptr;
  wrap_.lock_.unlock();
}

PexoWrap* PexoWrap::Hold::Holder() { return t_holder; }

PexoWrap::PexoWrap(const std::string& moduleDir) : moduleDir_(moduleDir) {
  defaultInitParam_ = DefaultInitParam(moduleDir_);
  initParam_ = defaultInitParam_;
  config_.Init(moduleDir_);
  config_.SetTextFilePath(moduleDir_ + kInitParamFile);
  static std::once_flag hooksInstalled;
  // The hooks are process-wide and find their wrapper when called, so one installation serves
  // every wrapper.
  std::call_once(hooksInstalled, [] {
    ResultReply::SetToolkitHooks({&ToolkitHookAccess::InitialisingMessage, &ToolkitHookAccess::Reinitialize});
  });
}

PexoWrap* ToolkitSingleton() {
  // Never deleted, so a watcher that outlives its KeyManager can still reach it.
  static PexoWrap* const singleton = new PexoWrap(GetProgramDir());
  return singleton;
}

std::string PexoWrap::Answer(const std::function<void(ResultReply&)>& body) {
  ResultReply reply;
  try {
    body(reply);
  } catch (const _com_error& error) {
    SetComError(reply, error.Error());
  } catch (const std::system_error&) {
    SetComError(reply, E_FAIL);
  } catch (const std::bad_alloc&) {
    SetComError(reply, E_OUTOFMEMORY);
  }
  return reply.ToJson();
}

bool PexoWrap::Succeeded(ToolkitCalls& calls, int32_t code, ResultReply& reply) {
  if (code == 0) return true;
  // The text is fetched before SetToolkitError, which may re-initialise the toolkit.
  std::string message = calls.GetErrorMessage(code);
  reply.SetToolkitError(code, message);
  return false;
}

// Initialisation parameters.

std::string PexoWrap::GetInitParamIn() {
  try {
    // This is a plain hold: called under another hold of the same thread, the function ends in the
    // catch and returns an empty text.
    Hold hold(*this);
    std::string line = config_.ReadTextFile();
    // An empty line brings back the built-in text, whatever initParam_ held before; Create keeps
    // the current value in that case.
    initParam_ = line.empty() ? defaultInitParam_ : line;
    return initParam_;
  } catch (const std::exception&) {
    return std::string();
  }
}

std::string PexoWrap::GetInitParam() {
  return Answer([&](ResultReply& reply) { reply.SetData(GetInitParamIn()); });
}

// Takes Base64 library names separated by ";" and answers 0 for stored, 1 for a bad item and 2 for
// a failed save. One bad item refuses the whole text before anything changes. An empty item is bad
// too, so a doubled ";" between two names gives 1, while a single ";" at the end does no harm.
int PexoWrap::SetInitParamIn(const std::string& text) {
  std::vector<std::string> items = SplitText(text, ";");
  if (items.empty()) return 1;
  std::string entries;
  for (const std::string& item : items) {
    std::string name;
    if (!Base64TextToBytes(name, item) || !config_.IsKnownSkfDll(name)) {
      WriteToLog("SetInitParam error, dllname: %s", item.c_str());
      return 1;
    }
    entries += InitParamEntry(moduleDir_ + name);
  }
  try {
    Hold hold(*this);
    std::string result = InsertInitParamEntries(initParam_, entries);
    // The file is written before initParam_ changes, so a failed write leaves the text in memory
    // as it was.
    if (!config_.WriteTextFile(result)) {
      WriteToLog("write to file error, write string : %zu", result.size());
      return 2;
    }
    initParam_ = result;
    return 0;
  } catch (const std::exception&) {
    return 2;
  }
}

std::string PexoWrap::SetInitParam(const std::string& text) {
  return Answer([&](ResultReply& reply) {
    if (text.empty()) {
      reply.code = 5;
      reply.msg = kTextInitParamEmpty;
      return;
    }
    int result = SetInitParamIn(text);
    for (const SetInitParamAnswer& answer : kSetInitParamAnswers) {
      if (answer.result != result) continue;
      reply.code = answer.code;
      reply.msg = answer.msg;
      return;
    }
    // SetInitParamIn has released its hold by now, which GetInitParamIn needs to take its own; the
    // answer is read back from the file.
    reply.SetData(GetInitParamIn());
  });
}

// Shared steps.

bool PexoWrap::InitializeHeld(ResultReply& reply) {
  // The caller must hold the lock, since toolkit_ and initParam_ are read without taking it.
  IPexoToolkit* toolkit = toolkit_;
  if (!toolkit) {
    reply.code = 1;
    reply.msg = kTextToolkitInitFailed;
    return false;
  }
  ToolkitCalls calls(toolkit);
  return Succeeded(calls, calls.Initialize(initParam_), reply);
}

bool PexoWrap::InitializeToolkit(ResultReply& reply) {
  try {
    // Joining lets the error hook call this inside an operation, while a watcher thread, which
    // holds nothing, takes the lock. The catches keep COM and standard exceptions from reaching
    // either of them.
    Hold hold(*this, Hold::kJoin);
    return InitializeHeld(reply);
  } catch (const _com_error& error) {
    SetComError(reply, error.Error());
  } catch (const std::exception&) {
    SetComError(reply, E_FAIL);
  }
  return false;
}

bool PexoWrap::CheckToolkit(ResultReply& reply) {
  if (toolkit_) return true;
  reply.code = 1;
  reply.msg = kTextToolkitReleaseFailed;
  return false;
}

bool PexoWrap::SetClientApiError(ClientHandle handle, int code, ResultReply& reply) {
  char buffer[1024] = {};
  ClientLibrary client = Client();
  // Without a handle there is no message to ask for, so the code is reported with an empty text.
  if (handle && client.GetErrorMessageEx) {
    int length = sizeof buffer;
    client.GetErrorMessageEx(handle, code, buffer, &length);
    // Ends the text even if the library filled the buffer to its last byte.
    buffer[sizeof buffer - 1] = '\0';
  }
  reply.SetToolkitError(code, buffer);
  return true;
}

void PexoWrap::LogTestTime(const std::string& label) {
  unsigned long long seconds = static_cast<unsigned long long>(platform::CurrentClock()->UtcMs() / 1000);
  uint32_t tick = GetTickCount();
  uint32_t elapsed;
  {
    std::lock_guard<std::mutex> guard(tickLock_);
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it gives
    // 32. The first call logs the tick itself, and later ones the time since the last call on any
    // thread.
    elapsed = lastTick_ ? tick - *lastTick_ : tick;
    lastTick_ = tick;
  }
  WriteToLog("[test time] %s : {%llu,%u}", label.c_str(), seconds, elapsed);
}

// Life cycle.

bool PexoWrap::Create() {
  try {
    Hold hold(*this);
    // A repeated Create keeps the component it has and only reads the file again.
    if (!toolkit_) {
      void* created = nullptr;
      CoCreateInstance(CLSID_PexoToolkit, nullptr, CLSCTX_ALL, IID_IPexoToolkit, &created);
      toolkit_ = static_cast<IPexoToolkit*>(created);
      if (!created) return false;
    }
    std::string path = moduleDir_ + kInitParamFile;
    WriteToLog("GetProgramDir : %s", path.c_str());
    config_.SetTextFilePath(path);
    std::string line = config_.ReadTextFile();
    if (!line.empty()) initParam_ = line;
    return true;
  } catch (const std::exception&) {
    // Once the component exists, a failure while reading the file does not make Create fail.
    return toolkit_ != nullptr;
  }
}

std::string PexoWrap::Initialize() {
  // Logged before the lock is taken, so the time shown after initialisation includes the wait for
  // it.
  LogTestTime("com before pexo_Initialize");
  return Answer([&](ResultReply& reply) {
    Hold hold(*this);
    InitializeHeld(reply);
    LogTestTime("com after pexo_Initialize");
  });
}

std::string PexoWrap::Finalize() {
  LogTestTime("com before pexo_Finalize");
  return Answer([&](ResultReply& reply) {
    Hold hold(*this);
    CheckToolkit(reply);
    LogTestTime("com after pexo_Finalize");
  });
}

// The kept client-library connection.

ClientLibrary PexoWrap::Client() {
  std::lock_guard<std::mutex> guard(clientLock_);
  // A table from a failed load is kept as well, so loading is not tried again; SetClientLibrary
  // can still replace it. Callers get a copy and use it without clientLock_.
  if (!client_) client_ = LoadClientLibrary();
  return *client_;
}

void PexoWrap::SetClientLibrary(const ClientLibrary& calls) {
  std::lock_guard<std::mutex> guard(clientLock_);
  client_ = calls;
}

void PexoWrap::WithKeptHandle(const std::function<void(ClientHandle)>& use) {
  std::lock_guard<std::mutex> guard(handleLock_);
  // Runs under handleLock_, so use must not call back into this function, InitServerConnect or
  // FinalizeServerConnect. The handle may be null.
  use(keptHandle_);
}

std::string PexoWrap::InitServerConnect(const std::string& ip, int port) {
  (void)ip;  // the server address comes with the operation that uses the handle
  return Answer([&](ResultReply& reply) {
    std::lock_guard<std::mutex> guard(handleLock_);
    ClientLibrary client = Client();
    if (!client.Bound()) {
      reply.code = -1;
      reply.msg = kTextClientNotLoaded;
      return;
    }
    // The old connection is closed before the new one is tried, so a failed attempt leaves no
    // handle kept.
    if (keptHandle_) {
      client.FinalizeServerConnectEx(&keptHandle_);
      keptHandle_ = nullptr;
    }
    ClientHandle handle = nullptr;
    int code = client.InitServerConnectEx(&handle, nullptr, port);
    if (code == 0) keptHandle_ = handle;
    else SetClientApiError(nullptr, code, reply);
  });
}

std::string PexoWrap::FinalizeServerConnect() {
  return Answer([&](ResultReply& reply) {
    std::lock_guard<std::mutex> guard(handleLock_);
    ClientLibrary client = Client();
    if (!keptHandle_ || !client.FinalizeServerConnectEx) {
      reply.code = 1;
      reply.msg = kTextHandleNull;
      return;
    }
    client.FinalizeServerConnectEx(&keptHandle_);
    // Cleared whatever the library answers, so a second call reports a null handle instead of
    // closing it twice.
    keptHandle_ = nullptr;
  });
}

}  // namespace signcom
