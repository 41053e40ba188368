// What the listener hosts share: ending with a code and a reason, and binding an export.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace listenerhost {

[[noreturn]] inline void Fail(int code, const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(code);
}

inline void* Bound(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (!symbol) Fail(71, std::string("no ") + name);
  return symbol;
}

}  // namespace listenerhost
