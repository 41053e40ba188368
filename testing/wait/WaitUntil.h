// Waiting in a test for an event itself rather than for a fixed time: the condition is polled until it
// holds or a deadline passes. The default deadline is generous, as a loaded machine may hold a thread
// or a process back for many seconds; the wait ends as soon as the condition holds.
#pragma once

#include <chrono>
#include <thread>

namespace testwait {

inline constexpr std::chrono::seconds kDeadline{60};

// True once done() holds; false when it still does not at the deadline. Callers say what they waited
// for: ASSERT_TRUE(testwait::WaitUntil([&] { ... })) << "the helper did not start";
template <class Done>
bool WaitUntil(Done&& done, std::chrono::steady_clock::duration limit = kDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testwait
