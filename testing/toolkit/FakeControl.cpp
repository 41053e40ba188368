/*
 * Holds the process-wide state through which a test steers and watches toolkit calls. Setters
 * store what to inject by operation name; Enter then logs the call, takes one injection if some
 * are left, sleeps and returns the outcome. Each Enter needs a matching Leave, or the in-flight
 * count goes wrong. lock_ guards the maps and strings, while the two counters are atomic.
 */
#include "FakeControl.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace faketoolkit {

FakeControl& FakeControl::Instance() {
  // Created on first use and never deleted, so calls made during static destruction at exit still
  // find it.
  static FakeControl* control = new FakeControl();
  return *control;
}

FakeControl::FakeControl() {
  const char* folder = std::getenv("TOKENSUITE_FAKE_TOOLKIT_TOKEN");
  if (folder) tokenFolder_ = folder;
}

// Leaves tokenFolder_ and libraries_ as they are, and inFlight_ too, because calls still running
// will decrement it later.
void FakeControl::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  injections_.clear();
  messages_.clear();
  delays_.clear();
  log_.clear();
  maxInFlight_ = 0;
}

void FakeControl::FailNext(const std::string& op, int count, int32_t code, const std::string& message) {
  std::lock_guard<std::mutex> guard(lock_);
  // Replaces what was set for op, an HRESULT included; counts are not added up.
  injections_[op] = Injection{count, code, false};
  messages_[code] = message;
}

void FakeControl::FailHresult(const std::string& op, int count, int32_t hr) {
  std::lock_guard<std::mutex> guard(lock_);
  injections_[op] = Injection{count, hr, true};
}

void FakeControl::Delay(const std::string& op, int ms) {
  std::lock_guard<std::mutex> guard(lock_);
  delays_[op] = ms;
}

void FakeControl::SetTokenFolder(const std::string& folder) {
  std::lock_guard<std::mutex> guard(lock_);
  tokenFolder_ = folder;
}

std::string FakeControl::TokenFolder() {
  std::lock_guard<std::mutex> guard(lock_);
  return tokenFolder_;
}

void FakeControl::SetLibraries(const std::vector<std::string>& libraries) {
  std::lock_guard<std::mutex> guard(lock_);
  libraries_.clear();
  for (const std::string& library : libraries) libraries_ += library + "\n";
}

std::string FakeControl::Libraries() {
  std::lock_guard<std::mutex> guard(lock_);
  return libraries_;
}

bool FakeControl::InjectedMessage(int32_t code, std::string& message) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = messages_.find(code);
  if (found == messages_.end()) return false;
  message = found->second;
  return true;
}

Outcome FakeControl::Enter(const std::string& op, const std::vector<std::string>& args) {
  int now = ++inFlight_;
  // Raises the maximum without a lock. A failed exchange reloads seen: with now 3 and seen 2, if
  // another thread stores 4 first, seen becomes 4 and the loop ends.
  for (int seen = maxInFlight_; now > seen && !maxInFlight_.compare_exchange_weak(seen, now);) {
  }
  int delay = 0;
  Outcome outcome;
  {
    std::lock_guard<std::mutex> guard(lock_);
    log_ += op;
    for (const std::string& arg : args) log_ += "\t" + arg;
    log_ += "\n";
    auto found = delays_.find(op);
    if (found != delays_.end()) delay = found->second;
    auto injection = injections_.find(op);
    if (injection != injections_.end() && injection->second.count > 0) {
      --injection->second.count;
      outcome = Outcome{true, injection->second.hresult, injection->second.value};
    }
  }
  // Sleeps with lock_ released, so other calls can enter and overlap during the delay.
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  return outcome;
}

void FakeControl::Leave() { --inFlight_; }

std::string FakeControl::CallLog() {
  std::lock_guard<std::mutex> guard(lock_);
  return log_;
}

}  // namespace faketoolkit
