// What the test process holds of the system: open descriptors, threads and kernel-object handles
// (the platform's handle table). Tests compare two readings for equality; a program that reads it
// links platform_system and GoogleTest.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testing/wait/WaitUntil.h"

namespace testheld {

// Entries of a /proc folder (for /proc/self/fd, the listing's own descriptor among them).
inline size_t EntriesOf(const char* folder) {
  size_t count = 0;
  DIR* dir = opendir(folder);
  if (!dir) return 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

struct Held {
  size_t descriptors = 0;
  size_t threads = 0;
  DWORD kernelHandles = 0;
  bool operator==(const Held& o) const {
    return descriptors == o.descriptors && threads == o.threads && kernelHandles == o.kernelHandles;
  }
};

inline Held HeldNow() {
  Held held;
  held.descriptors = EntriesOf("/proc/self/fd");
  held.threads = EntriesOf("/proc/self/task");
  GetProcessHandleCount(GetCurrentProcess(), &held.kernelHandles);
  return held;
}

inline std::string Text(const Held& held) {
  return std::to_string(held.descriptors) + " descriptors, " + std::to_string(held.threads) + " threads, " +
         std::to_string(held.kernelHandles) + " kernel handles";
}

// Runs cycle three times (what the first cycles open once may stay), then `cycles` times, and passes
// when what the process holds comes back to the reading taken between, waiting until quiet() holds
// before each reading (e.g. a server has closed its connections).
template <class Cycle, class Quiet>
::testing::AssertionResult StaysFlat(int cycles, Cycle cycle, Quiet quiet) {
  for (int i = 0; i < 3; ++i) cycle();
  if (!testwait::WaitUntil(quiet)) return ::testing::AssertionFailure() << "the first cycles did not settle";
  const Held before = HeldNow();
  for (int i = 0; i < cycles && !::testing::Test::HasFailure(); ++i) cycle();
  Held after;
  testwait::WaitUntil([&] { return quiet() && (after = HeldNow()) == before; });
  if (after == before) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "before: " << Text(before) << "; after " << cycles
                                       << " cycles: " << Text(after);
}

template <class Cycle>
::testing::AssertionResult StaysFlat(int cycles, Cycle cycle) {
  return StaysFlat(cycles, cycle, [] { return true; });
}

}  // namespace testheld
