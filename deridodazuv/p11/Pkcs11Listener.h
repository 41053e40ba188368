// The slot-event thread of a PKCS#11 back-end: a non-blocking C_WaitForSlotEvent every 300 ms
// while listening, and its start and stop with their log texts.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "deridodazuv/p11/Pkcs11Walker.h"
#include "platform/types.h"

namespace deridodazuv {

class Pkcs11Listener {
 public:
  // Called on the thread with the slot of each event seen.
  using EventHandler = std::function<void(CK_SLOT_ID slot)>;

  Pkcs11Listener(const std::string& keyTypeName, const std::string& libraryName)
      : keyTypeName_(keyTypeName), libraryName_(libraryName) {}
  ~Pkcs11Listener();
  Pkcs11Listener(const Pkcs11Listener&) = delete;
  Pkcs11Listener& operator=(const Pkcs11Listener&) = delete;

  // 0, or 2005 when a thread exists or cannot start.
  int Start(Pkcs11Walker* walker, EventHandler onEvent);
  // Waits at most deadlineMs for the thread: 0, 2005 when not listening or the wait failed, 2013 when
  // the thread is given up on (it stays inside the module), 2014.
  int Stop(DWORD deadlineMs = kStopDeadlineMs);
  bool Running() const { return thread_ != nullptr; }
  // True when an event was seen since the last call.
  bool TakeChanged();

  static constexpr DWORD kStopDeadlineMs = 10000;

 private:
  // What the thread uses, shared with it: a thread given up on keeps it, so that the module stays
  // initialised and its library loaded until the thread's call returns.
  struct State;
  static DWORD WINAPI Run(LPVOID parameter);

  const std::string& keyTypeName_;
  const std::string& libraryName_;
  std::shared_ptr<State> state_;
  HANDLE thread_ = nullptr;
};

}  // namespace deridodazuv
