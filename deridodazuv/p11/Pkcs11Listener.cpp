#include "deridodazuv/p11/Pkcs11Listener.h"

#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/errors/ErrorCode.h"
#include "deridodazuv/logger/Log.h"
#include "platform/clock.h"
#include "platform/kernel.h"
#include "platform/module.h"

namespace deridodazuv {

namespace {

constexpr int kWaitTimeout = 2013;
constexpr int kWaitAbandoned = 2014;
constexpr DWORD kPollInterval = 300;
const char kStopModule[] = "PKCSOperation::StopListenKey";
const char kStopPrefix[] = "PKCSOperation::StopListenKey--------------- ";

struct WaitRow {
  DWORD wait;
  const char* text;
  int result;
};

const WaitRow kWaitRows[] = {
    {WAIT_OBJECT_0, "Thread is WAIT_OBJECT_0 keyname=%s, dllname=%s", 0},
    {WAIT_TIMEOUT, "Thread is WAIT_TIMEOUT keyname=%s, dllname=%s", kWaitTimeout},
    {WAIT_ABANDONED, "Thread is WAIT_ABANDONED keyname=%s, dllname=%s", kWaitAbandoned},
};

// The Info line and the same text in the debug file.
void LogBoth(const char* text, const std::string& key, const std::string& dll) {
  Log::Instance().OutInfo(kStopModule, text, key.c_str(), dll.c_str());
  WriteDebugLog((std::string(kStopPrefix) + text).c_str(), key.c_str(), dll.c_str());
}

}  // namespace

struct Pkcs11Listener::State {
  std::atomic<bool> listening{true};
  std::atomic<bool> changed{false};
  EventHandler onEvent;
  std::string keyTypeName, libraryName;
  // The module, and one more load of the library that holds its C_WaitForSlotEvent.
  std::unique_ptr<Pkcs11Walker> walker;
  HMODULE library = nullptr;

  // Once the thread no longer calls the module: drops this use of it (the last use finalises it),
  // then the library.
  void GiveBackModule() {
    walker.reset();
    if (library) FreeLibrary(library);
    library = nullptr;
  }
  ~State() { GiveBackModule(); }
};

Pkcs11Listener::~Pkcs11Listener() {
  if (thread_) Stop();
}

int Pkcs11Listener::Start(Pkcs11Walker* walker, EventHandler onEvent) {
  if (thread_ || !walker) return ERR_UNKNOWN;
  auto state = std::make_shared<State>();
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(walker->functions()->C_WaitForSlotEvent), &state->library))
    return ERR_UNKNOWN;
  state->walker = std::make_unique<Pkcs11Walker>(*walker);
  state->onEvent = std::move(onEvent);
  state->keyTypeName = keyTypeName_;
  state->libraryName = libraryName_;
  auto* start = new std::shared_ptr<State>(state);
  thread_ = CreateThread(nullptr, 0, &Pkcs11Listener::Run, start, 0, nullptr);
  if (!thread_) {
    delete start;
    return ERR_UNKNOWN;
  }
  state_ = std::move(state);
  Log::Instance().OutInfo("PKCSOperation::StartListenKey", "Thread is starting keyname=%s, dllname=%s",
                          keyTypeName_.c_str(), libraryName_.c_str());
  return 0;
}

DWORD WINAPI Pkcs11Listener::Run(LPVOID parameter) {
  std::unique_ptr<std::shared_ptr<State>> start(static_cast<std::shared_ptr<State>*>(parameter));
  State& state = **start;
  while (state.listening) {
    CK_SLOT_ID slot = 0;
    // An event that comes back after the stop began goes nowhere: a stop that gave up has left.
    if (state.walker->PollSlotEvent(&slot) && state.listening) {
      // The plug code is in place before a poll can see the change.
      if (state.onEvent) state.onEvent(slot);
      state.changed = true;
      Log::Instance().OutInfo("PKCSOperation::ResponseDevEvent", "dev event changed, keyname=%s, dllname=%s",
                              state.keyTypeName.c_str(), state.libraryName.c_str());
    }
    Sleep(kPollInterval);
  }
  return 0;
}

bool Pkcs11Listener::TakeChanged() { return state_ && state_->changed.exchange(false); }

int Pkcs11Listener::Stop(DWORD deadlineMs) {
  if (!thread_) return ERR_UNKNOWN;
  LogBoth("Thread is stopping keyname=%s, dllname=%s", keyTypeName_, libraryName_);
  state_->listening = false;
  DWORD wait = WaitForSingleObject(thread_, deadlineMs);
  int result = ERR_UNKNOWN;
  for (const WaitRow& row : kWaitRows) {
    if (row.wait != wait) continue;
    result = row.result;
    LogBoth(row.text, keyTypeName_, libraryName_);
  }
  LogBoth("Thread is stopped keyname=%s, dllname=%s", keyTypeName_, libraryName_);
  CloseHandle(thread_);
  thread_ = nullptr;
  // A thread seen to end gives the module back now; one given up on keeps it until its call returns.
  if (wait == WAIT_OBJECT_0) state_->GiveBackModule();
  return result;
}

}  // namespace deridodazuv
