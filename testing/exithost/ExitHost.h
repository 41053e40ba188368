// Hosts that exit while their threads are still inside a library's exports. A host program names its
// scenarios and calls testexit::HostMain from main; a test runs the host with one scenario natively
// and under valgrind (plain builds) and expects a clean exit each time. The exit comes from the main
// thread or from a thread of the host's own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testexit {

// setup loads the library under test (and makes whatever the calls need); call is one cheap call
// that the host's threads repeat until the process has gone.
struct Scenario {
  std::string name;
  std::function<void()> setup;
  std::function<void()> call;
};

// The host: `program SCENARIO [worker]` loads the slow library "before", runs setup, loads the slow
// library "after", starts the threads, waits until each has begun a call and one call has finished,
// and calls exit(0); with "worker", one more thread calls it while the main thread waits.
// `program --list` prints the scenario names. Exits 64 on an unknown scenario or way of exiting, 65
// when that does not happen within the deadline.
int HostMain(int argc, char** argv, const std::vector<Scenario>& scenarios, int threads = 6);

}  // namespace testexit
