#include "deridodazuv/p11/Pkcs11Listener.h"

#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/errors/ErrorCode.h"
#include "deridodazuv/logger/Log.h"
#include "platform/clock.h"
#include "platform/kernel.h"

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

Pkcs11Listener::~Pkcs11Listener() {
  if (thread_) Stop();
}

int Pkcs11Listener::Start(Pkcs11Walker* walker, EventHandler onEvent) {
  if (thread_ || !walker) return ERR_UNKNOWN;
  walker_ = walker;
  onEvent_ = std::move(onEvent);
  // Set before the thread starts, so that a stop right after the start always finds it.
  listening_ = true;
  thread_ = CreateThread(nullptr, 0, &Pkcs11Listener::Run, this, 0, nullptr);
  if (!thread_) {
    listening_ = false;
    return ERR_UNKNOWN;
  }
  Log::Instance().OutInfo("PKCSOperation::StartListenKey", "Thread is starting keyname=%s, dllname=%s",
                          keyTypeName_.c_str(), libraryName_.c_str());
  return 0;
}

DWORD WINAPI Pkcs11Listener::Run(LPVOID self) {
  auto* listener = static_cast<Pkcs11Listener*>(self);
  while (listener->listening_) {
    CK_SLOT_ID slot = 0;
    if (listener->walker_->PollSlotEvent(&slot)) {
      // The plug code is in place before a poll can see the change.
      if (listener->onEvent_) listener->onEvent_(slot);
      listener->changed_ = true;
      Log::Instance().OutInfo("PKCSOperation::ResponseDevEvent", "dev event changed, keyname=%s, dllname=%s",
                              listener->keyTypeName_.c_str(), listener->libraryName_.c_str());
    }
    Sleep(kPollInterval);
  }
  return 0;
}

int Pkcs11Listener::Stop() {
  if (!listening_ || !thread_) return ERR_UNKNOWN;
  LogBoth("Thread is stopping keyname=%s, dllname=%s", keyTypeName_, libraryName_);
  listening_ = false;
  DWORD wait = WaitForSingleObject(thread_, INFINITE);
  int result = ERR_UNKNOWN;
  for (const WaitRow& row : kWaitRows) {
    if (row.wait != wait) continue;
    result = row.result;
    LogBoth(row.text, keyTypeName_, libraryName_);
  }
  LogBoth("Thread is stopped keyname=%s, dllname=%s", keyTypeName_, libraryName_);
  CloseHandle(thread_);
  thread_ = nullptr;
  return result;
}

}  // namespace deridodazuv
