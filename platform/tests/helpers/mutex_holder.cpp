// Second process for the named-mutex tests. Reads commands from stdin, one per line, answers on stdout:
//   lock <ms>      wait for the mutex ("locked", "abandoned", "timeout" or "failed")
//   release        release one hold ("released" or "not-owner")
//   sleep <ms>     Sleep, then answer how far GetTickCount moved
//   close          close the mutex's handle ("closed")
//   open <name>    create or open another named mutex and keep it ("opened" or "failed <error>")
//   open-in-thread <name>
//                  the same on a new thread; answers "started" at once
//   fork <path>    fork a child that serves these commands on the FIFOs <path>.in (commands) and
//                  <path>.out (answers, "ready" first); answers "forked <pid>"
//   churn <name>   answer "churning", then create and close that named mutex until the process ends;
//                  SIGUSR1 ends the process with _exit on the thread inside the loop
//   exit           end the process without releasing anything
// The mutex name is the first argument.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"

namespace {

HANDLE g_mutex = nullptr;
std::vector<HANDLE> g_others;

std::string Argument(const std::string& command, size_t prefix) {
  std::string rest = command.substr(prefix);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  return rest;
}

std::string Open(const std::string& name) {
  HANDLE handle = CreateMutexA(nullptr, FALSE, name.c_str());
  if (!handle) return "failed " + std::to_string(GetLastError());
  g_others.push_back(handle);
  return "opened";
}

void EndNow(int) { _exit(0); }

[[noreturn]] void Churn(const std::string& name) {
  signal(SIGUSR1, EndNow);
  for (;;) {
    HANDLE handle = CreateMutexA(nullptr, FALSE, name.c_str());
    if (handle) CloseHandle(handle);
  }
}

void Serve(FILE* in, FILE* out);

std::string Fork(const std::string& path) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return "fork-failed";
  if (child > 0) return "forked " + std::to_string(child);
  FILE* in = std::fopen((path + ".in").c_str(), "r");
  FILE* out = in ? std::fopen((path + ".out").c_str(), "w") : nullptr;
  if (!out) _exit(1);
  std::fprintf(out, "ready\n");
  std::fflush(out);
  Serve(in, out);
  _exit(0);
}

void Serve(FILE* in, FILE* out) {
  char line[1024];
  while (std::fgets(line, sizeof(line), in)) {
    std::string command(line);
    if (command.rfind("lock ", 0) == 0) {
      DWORD ms = static_cast<DWORD>(std::strtoul(command.c_str() + 5, nullptr, 10));
      DWORD result = WaitForSingleObject(g_mutex, ms);
      std::fprintf(out, "%s\n", result == WAIT_OBJECT_0    ? "locked"
                                : result == WAIT_ABANDONED ? "abandoned"
                                : result == WAIT_TIMEOUT   ? "timeout"
                                                           : "failed");
    } else if (command.rfind("release", 0) == 0) {
      std::fprintf(out, "%s\n", ReleaseMutex(g_mutex) ? "released" : "not-owner");
    } else if (command.rfind("sleep ", 0) == 0) {
      DWORD ms = static_cast<DWORD>(std::strtoul(command.c_str() + 6, nullptr, 10));
      DWORD before = GetTickCount();
      Sleep(ms);
      std::fprintf(out, "%u\n", static_cast<unsigned>(GetTickCount() - before));
    } else if (command.rfind("close", 0) == 0) {
      std::fprintf(out, "%s\n", CloseHandle(g_mutex) ? "closed" : "failed");
    } else if (command.rfind("open ", 0) == 0) {
      std::fprintf(out, "%s\n", Open(Argument(command, 5)).c_str());
    } else if (command.rfind("open-in-thread ", 0) == 0) {
      std::thread([name = Argument(command, 15)] { CreateMutexA(nullptr, FALSE, name.c_str()); }).detach();
      std::fprintf(out, "started\n");
    } else if (command.rfind("fork ", 0) == 0) {
      std::fprintf(out, "%s\n", Fork(Argument(command, 5)).c_str());
    } else if (command.rfind("churn ", 0) == 0) {
      std::fprintf(out, "churning\n");
      std::fflush(out);
      Churn(Argument(command, 6));
    } else if (command.rfind("exit", 0) == 0) {
      std::fflush(out);
      std::_Exit(0);
    }
    std::fflush(out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_mutex = CreateMutexA(nullptr, FALSE, argv[1]);
  if (!g_mutex) {
    std::printf("create-failed %u\n", static_cast<unsigned>(GetLastError()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  Serve(stdin, stdout);
  return 0;
}
