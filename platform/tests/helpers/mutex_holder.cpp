// Second process for the named-mutex tests. Reads commands from stdin, one per line, answers on stdout:
//   lock <ms>     wait for the mutex ("locked", "abandoned", "timeout" or "failed")
//   release       release one hold ("released" or "not-owner")
//   sleep <ms>    Sleep, then answer how far GetTickCount moved
//   exit          end the process without releasing anything
// The mutex name is the first argument.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, argv[1]);
  if (!mutex) {
    std::printf("create-failed %u\n", static_cast<unsigned>(GetLastError()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char line[256];
  while (std::fgets(line, sizeof(line), stdin)) {
    std::string command(line);
    if (command.rfind("lock ", 0) == 0) {
      DWORD ms = static_cast<DWORD>(std::strtoul(command.c_str() + 5, nullptr, 10));
      DWORD result = WaitForSingleObject(mutex, ms);
      std::printf("%s\n", result == WAIT_OBJECT_0    ? "locked"
                          : result == WAIT_ABANDONED ? "abandoned"
                          : result == WAIT_TIMEOUT   ? "timeout"
                                                     : "failed");
    } else if (command.rfind("release", 0) == 0) {
      std::printf("%s\n", ReleaseMutex(mutex) ? "released" : "not-owner");
    } else if (command.rfind("sleep ", 0) == 0) {
      DWORD ms = static_cast<DWORD>(std::strtoul(command.c_str() + 6, nullptr, 10));
      DWORD before = GetTickCount();
      Sleep(ms);
      std::printf("%u\n", static_cast<unsigned>(GetTickCount() - before));
    } else if (command.rfind("exit", 0) == 0) {
      std::fflush(stdout);
      std::_Exit(0);
    }
    std::fflush(stdout);
  }
  return 0;
}
