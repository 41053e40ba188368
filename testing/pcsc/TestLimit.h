// The CTest limit of the test this process runs for. CTest tells each test its name and limit
// (SUITE_TEST_NAME, SUITE_TEST_TIMEOUT in seconds; cmake/Suite.cmake sets them); the test began with
// the oldest process above this one that carries the same name, so a child started late still ends
// its waits before the test's limit.
#pragma once

#include <string>

namespace pcsc_harness {

class TestLimit {
 public:
  // The limit in seconds, or 0 when none is known.
  static int seconds();
  // Milliseconds left before the limit less a reserve to report a failure and end (a fifth of the
  // limit and 10 s), at least 0; -1 when no limit is known.
  static long long wait_left_ms();
  // "the test's limit of N s": how a message names the bound.
  static std::string text();
};

}  // namespace pcsc_harness
