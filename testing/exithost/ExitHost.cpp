#include "testing/exithost/ExitHost.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

namespace testexit {
namespace {

void LoadSlow(const char* path) {
  if (!dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    std::_Exit(66);
  }
}

}  // namespace

int HostMain(int argc, char** argv, const std::vector<Scenario>& scenarios, int threads) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const Scenario& s : scenarios) std::printf("%s\n", s.name.c_str());
    return 0;
  }
  const Scenario* chosen = nullptr;
  for (const Scenario& s : scenarios)
    if ((argc == 2 || argc == 3) && s.name == argv[1]) chosen = &s;
  const bool fromWorker = argc == 3 && std::strcmp(argv[2], "worker") == 0;
  if (!chosen || (argc == 3 && !fromWorker)) {
    std::fprintf(stderr, "usage: %s SCENARIO [worker] | --list\n", argv[0]);
    return 64;
  }
  LoadSlow(TESTEXIT_SLOW_BEFORE);
  chosen->setup();
  LoadSlow(TESTEXIT_SLOW_AFTER);

  // The counters and threads are never freed: the threads run until the process has gone. A thread
  // counts once it has begun a call: the exports' locks need not be fair, so a thread may wait inside
  // one while the others go round.
  auto* begun = new std::atomic<long>[threads]();
  auto* finished = new std::atomic<long>(0);
  for (int i = 0; i < threads; ++i)
    std::thread([chosen, counter = &begun[i], finished] {
      for (;;) {
        counter->fetch_add(1, std::memory_order_relaxed);
        chosen->call();
        finished->fetch_add(1, std::memory_order_relaxed);
      }
    }).detach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto waitFor = [&](const std::atomic<long>& count, const std::string& what) {
    while (count.load(std::memory_order_relaxed) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "%s\n", what.c_str());
        std::_Exit(65);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  for (int i = 0; i < threads; ++i) waitFor(begun[i], "thread " + std::to_string(i) + " began no call");
  waitFor(*finished, "no call finished");
  std::fprintf(stderr, "exiting with %d threads in the exports\n", threads);
  if (!fromWorker) std::exit(0);
  std::thread([] { std::exit(0); }).detach();
  for (;;) pause();
}

}  // namespace testexit
