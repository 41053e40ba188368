/*
 * Runs a thread that blocks in the library's wait call and hands device events to a callback, and
 * ends that thread within a deadline. Start packs what the thread needs into a State that Loop
 * shares; Stop clears the running flag there and cancels the wait until the thread is gone. A
 * non-null thread_ marks a running listener. Start and Stop change the members without a lock, so
 * their callers must not overlap.
 */
#include "deridodazuv/skfwalker/SkfListener.h"

#include <cstdio>
#include <vector>

#include "platform/clock.h"
#include "platform/kernel.h"

namespace deridodazuv {

// Filled before the thread is created and not changed afterwards, except for running, which is
// therefore the one atomic member.
struct SkfListener::State {
  std::atomic<bool> running{true};
  ULONG (*wait)(LPSTR, ULONG*, ULONG*) = nullptr;
  size_t nameRoom = 0;
  bool pauseWithoutEvent = false;
  OnEvent onEvent;
};

SkfListener::~SkfListener() {
  // May block for the whole default deadline of 10 seconds.
  if (thread_) Stop();
}

SkfListener::StartResult SkfListener::Start(const SkfEntryPoints& api, size_t nameRoom, OnEvent onEvent,
                                                bool pauseWithoutEvent) {
  if (thread_) return StartResult::kRunning;
  if (!api.WaitForDevEvent) return StartResult::kNoWaitEntry;
  auto state = std::make_shared<State>();
  state->wait = api.WaitForDevEvent;
  state->nameRoom = nameRoom;
  state->pauseWithoutEvent = pauseWithoutEvent;
  state->onEvent = std::move(onEvent);
  // The thread holds its own reference, so a stop that gives up leaves the state valid.
  auto* start = new std::shared_ptr<State>(state);
  // Once the thread exists, Loop owns the heap copy and frees it; without a thread it is freed
  // here.
  HANDLE thread = CreateThread(nullptr, 0, &SkfListener::Loop, start, 0, nullptr);
  if (!thread) {
    delete start;
    return StartResult::kThreadFailed;
  }
  state_ = state;
  thread_ = thread;
  cancel_ = api.CancelWaitForDevEvent;
  return StartResult::kStarted;
}

DWORD WINAPI SkfListener::Loop(LPVOID parameter) {
  std::unique_ptr<std::shared_ptr<State>> start(static_cast<std::shared_ptr<State>*>(parameter));
  State& state = **start;
  // One byte more than the library is told of: with a nameRoom of 256 the buffer has 257, so a
  // name that fills its room still ends in a zero.
  std::vector<char> name(state.nameRoom + 1, 0);
  while (state.running.load()) {
    std::fill(name.begin(), name.end(), 0);
    ULONG length = static_cast<ULONG>(state.nameRoom);
    ULONG event = 0;
    ULONG code = state.wait(name.data(), &length, &event);
    if (event != 0) {
      // An exception from the callback must not leave the thread function, as that would end the
      // process.
      try {
        if (state.onEvent) state.onEvent(event, std::string(name.data()));
      } catch (...) {
      }
    } else if ((code != 0 || state.pauseWithoutEvent) && state.running.load()) {
      // The second look at running lets a cancelled wait end the loop at once instead of sleeping
      // first.
      Sleep(kFailedWaitBackoffMs);  // a wait that fails at once must not spin
    }
  }
  return 0;
}

// Must not be called from the event callback: the thread would wait for itself until the deadline
// and then count as abandoned.
SkfListener::StopResult SkfListener::Stop(DWORD deadlineMs) {
  if (!thread_) return StopResult::kNotRunning;
  state_->running.store(false);
  DWORD waited = WAIT_TIMEOUT;
  DWORD start = GetTickCount();
  do {
    // Repeated each round of 100 ms, because a cancel that arrives while the thread is between two
    // waits may have nothing to cancel.
    if (cancel_) cancel_();
    waited = WaitForSingleObject(thread_, 100);
  } while (waited == WAIT_TIMEOUT && GetTickCount() - start < deadlineMs);
  StopResult result = StopResult::kStopped;
  if (waited == WAIT_TIMEOUT) result = StopResult::kTimedOut;
  else if (waited == WAIT_ABANDONED) result = StopResult::kAbandoned;
  else if (waited != WAIT_OBJECT_0) result = StopResult::kWaitFailed;
  if (result == StopResult::kTimedOut) abandonedThread_ = true;
  // Closing the handle does not end a thread that is still running.
  CloseHandle(thread_);
  thread_ = nullptr;
  state_.reset();
  return result;
}

namespace {

// One stop outcome: its code and the text of its lines (none for a failed wait).
struct StopRow {
  SkfListener::StopResult result;
  int code;
  const char* text;
};

// A failed wait shares 2005 with a stop when nothing runs, and it adds no line of its own.
const StopRow kStopRows[] = {
    {SkfListener::StopResult::kStopped, 0, "Thread is WAIT_OBJECT_0 keyname=%s, dllname=%s"},
    {SkfListener::StopResult::kTimedOut, 2013, "Thread is WAIT_TIMEOUT keyname=%s, dllname=%s"},
    {SkfListener::StopResult::kAbandoned, 2014, "Thread is WAIT_ABANDONED keyname=%s, dllname=%s"},
    {SkfListener::StopResult::kWaitFailed, 2005, nullptr},
};

const char kStopModule[] = "SM2Operation::StopListenKey";

// The Log line and the debug line of one stop text.
void StopLine(const SkfListener::Lines& lines, const char* format, const std::string& key, const std::string& dll) {
  // Longer texts are cut to 511 characters. Each format must take exactly two strings, the key
  // name and the library name.
  char text[512];
  snprintf(text, sizeof text, format, key.c_str(), dll.c_str());
  if (lines.info) lines.info(kStopModule, text);
  if (lines.debug) lines.debug(std::string(kStopModule) + "--------------- " + text);
}

}  // namespace

int SkfListener::StopWithLines(const std::string& keyName, const std::string& dllName, const Lines& lines) {
  if (!Running()) return 2005;
  StopLine(lines, "Thread is stopping keyname=%s, dllname=%s", keyName, dllName);
  StopResult result = Stop();
  int code = 2005;
  for (const StopRow& row : kStopRows) {
    if (row.result != result) continue;
    code = row.code;
    if (row.text) StopLine(lines, row.text, keyName, dllName);
  }
  StopLine(lines, "Thread is stopped keyname=%s, dllname=%s", keyName, dllName);
  return code;
}

}  // namespace deridodazuv
