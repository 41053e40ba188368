// The device-event listener thread of the SKF back-ends: waits in SKF_WaitForDevEvent until stopped.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "deridodazuv/skfwalker/SkfEntryPoints.h"

namespace deridodazuv {

class SkfListener {
 public:
  // Called on the listener thread with a nonzero event and the device name the library gave.
  using OnEvent = std::function<void(ULONG event, const std::string& deviceName)>;
  enum class StartResult { kStarted, kRunning, kNoWaitEntry, kThreadFailed };
  enum class StopResult { kStopped, kNotRunning, kTimedOut, kAbandoned, kWaitFailed };

  SkfListener() = default;
  ~SkfListener();
  SkfListener(const SkfListener&) = delete;
  SkfListener& operator=(const SkfListener&) = delete;

  // nameRoom is the device-name buffer given to each wait. A failed wait pauses kFailedWaitBackoffMs;
  // with pauseWithoutEvent, so does a successful wait that brings no event.
  StartResult Start(const SkfEntryPoints& api, size_t nameRoom, OnEvent onEvent, bool pauseWithoutEvent = false);
  // Clears the running flag and repeats the cancel while waiting, at most deadlineMs.
  StopResult Stop(DWORD deadlineMs = kStopDeadlineMs);

  // Where the stop's lines go: Log lines with their module, and debug lines.
  struct Lines {
    std::function<void(const char* module, const std::string& text)> info;
    std::function<void(const std::string& text)> debug;
  };
  // Stop with the back-ends' lines: 0, 2005 (none runs, the wait failed), 2013 (timed out), 2014.
  int StopWithLines(const std::string& keyName, const std::string& dllName, const Lines& lines);
  bool Running() const { return thread_ != nullptr; }
  // A stop that timed out leaves a thread inside the back-end library: it must stay loaded. The thread
  // also keeps its state (name buffer, event callback and what the callback captured) for as long as
  // it runs.
  bool ThreadInside() const { return abandonedThread_; }

  static constexpr DWORD kStopDeadlineMs = 10000;
  static constexpr DWORD kFailedWaitBackoffMs = 1000;

 private:
  struct State;
  static DWORD WINAPI Loop(LPVOID parameter);

  std::shared_ptr<State> state_;
  HANDLE thread_ = nullptr;
  ULONG (*cancel_)() = nullptr;
  bool abandonedThread_ = false;
};

}  // namespace deridodazuv
