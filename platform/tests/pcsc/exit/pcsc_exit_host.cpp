// An exit host of the PC/SC platform library over pcsclite: threads establish and release contexts
// while others wait for a change of the reader without end, and the main thread exits. The service
// answers through a relay that holds every answer a while (PCSCLITE_CSOCK_NAME names it), so calls
// are inside pcsclite when the exit begins. Scenarios:
//   in-flight  that exit; an exit handler still reaches the service
//   fork       the same, after a fork child has exited while the waits were in flight
// A wait may end only once the exit has begun, and every wait has ended when pcsclite's destructor
// has run. Exit codes: 4 a wait outlived pcsclite's destructor, 5 a wait ended before the exit,
// 6 an exit handler did not reach the service, 7 the fork child failed, 70 setup failed.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/tests/pcsc/exit/pcsc_calls.h"
#include "testing/exithost/ExitHost.h"
#include "testing/wait/WaitUntil.h"

namespace {

constexpr int kWaits = 2;

PcscCalls g_pcsc{};
std::string g_reader;
std::atomic<int> g_waiting{0};
std::atomic<int> g_ended{0};
std::atomic<bool> g_exiting{false};

[[noreturn]] void Fail(int code, const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::_Exit(code);
}

std::string Hex(LONG rv) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(rv));
  return text;
}

void* Load(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library) Fail(70, std::string("cannot load ") + path + ": " + dlerror());
  return library;
}

template <class F>
F Bind(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (!symbol) Fail(70, std::string("no ") + name);
  return reinterpret_cast<F>(symbol);
}

template <class Done>
void WaitFor(Done done, int code, const char* what, std::chrono::seconds limit = testwait::kDeadline) {
  if (!testwait::WaitUntil(done, limit)) Fail(code, what);
}

SCARDCONTEXT Establish() {
  SCARDCONTEXT context = 0;
  const LONG rv = g_pcsc.establish(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  return rv == SCARD_S_SUCCESS ? context : 0;
}

std::string FirstReader() {
  const SCARDCONTEXT context = Establish();
  if (!context) Fail(70, "no context from the service");
  char names[1024];
  DWORD length = sizeof names;
  const LONG rv = g_pcsc.listReaders(context, nullptr, names, &length);
  g_pcsc.release(context);
  if (rv != SCARD_S_SUCCESS) Fail(70, "no reader: " + Hex(rv));
  return names;
}

// Waits without end for the reader to change; only the exit ends the wait.
void WaitForChange() {
  const SCARDCONTEXT context = Establish();
  if (!context) Fail(70, "no context for a wait");
  SCARD_READERSTATEA state{};
  state.szReader = g_reader.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  LONG rv = g_pcsc.statusChange(context, 0, &state, 1);
  if (rv != SCARD_S_SUCCESS) Fail(70, "no reader state: " + Hex(rv));
  state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
  g_waiting.fetch_add(1);
  rv = g_pcsc.statusChange(context, SCARD_INFINITE, &state, 1);
  if (!g_exiting.load()) Fail(5, "a wait ended before the exit: " + Hex(rv));
  g_ended.fetch_add(1);
  for (;;) pause();
}

void EstablishAndRelease() {
  if (const SCARDCONTEXT context = Establish()) g_pcsc.release(context);
}

void ExitHandlerReachesTheService() {
  g_exiting = true;
  const SCARDCONTEXT context = Establish();
  if (!context) Fail(6, "an exit handler did not reach the service");
  g_pcsc.release(context);
}

// Runs after pcsclite's destructor, and so after the PC/SC library's, whose gate refuses calls then.
// A cancelled wait has left pcsclite before that; its thread notes the end a moment later. The
// deadline stays under the minute after which pcsclite's endless wait looks at the service again.
void EveryWaitHasEnded() {
  SCARDCONTEXT context = 0;
  if (g_pcsc.establish(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_E_NO_SERVICE)
    Fail(70, "the check ran before the PC/SC library's end");
  WaitFor([] { return g_ended.load() == kWaits; }, 4, "a wait is still inside pcsclite after its destructor",
          std::chrono::seconds(20));
}

// A child that exits at once, while the parent's waits are in flight.
void ForkChildThatExits() {
  // A few calls of the parent's own first, so that the waits are registered with the service.
  for (int i = 0; i < 3; ++i) EstablishAndRelease();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) Fail(7, "fork failed");
  if (child == 0) std::exit(0);
  int status = 0;
  WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 7, "the fork child did not end");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(7, "the fork child ended with " + std::to_string(status));
}

void Setup(bool forkChild) {
  g_pcsc = *Bind<PcscCallsFunction>(Load(PCSC_CALLS_PATH), "PcscExitCalls")();
  void* after = Load(AFTER_PCSCLITE_PATH);
  g_reader = FirstReader();
  for (int i = 0; i < kWaits; ++i) std::thread(WaitForChange).detach();
  WaitFor([] { return g_waiting.load() == kWaits; }, 70, "the waits did not begin");
  if (forkChild) ForkChildThatExits();
  std::atexit(ExitHandlerReachesTheService);
  Bind<void (*)(void (*)())>(after, "AfterPcscliteRun")(EveryWaitHasEnded);
}

}  // namespace

int main(int argc, char** argv) {
  return testexit::HostMain(argc, argv,
                            {
                                {"in-flight", [] { Setup(false); }, EstablishAndRelease},
                                {"fork", [] { Setup(true); }, EstablishAndRelease},
                            });
}
