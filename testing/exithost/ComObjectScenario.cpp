/*
 * Wraps the COM client library as a Scenario: setup opens the client with dlopen, makes the first
 * call and leaves the repeatable call in g_call. The host's threads read g_call without a lock, so
 * setup must finish before they start, as HostMain arranges.
 */
#include "testing/exithost/ComObjectScenario.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace testexit {
namespace {

// The client's HRESULTs.
using Prepare = int32_t (*)(const char*, const char*, const char*);
using Call = int32_t (*)();

Call g_call = nullptr;

void* Find(void* library, const char* name) {
  void* found = dlsym(library, name);
  if (!found) {
    std::fprintf(stderr, "no %s in %s\n", name, TESTEXIT_COM_CLIENT);
    std::_Exit(67);
  }
  return found;
}

}  // namespace

Scenario ComObjectScenario(const std::string& module, const std::string& progId, const std::string& member) {
  // Captured by value, since setup runs after this function has returned.
  auto setup = [module, progId, member] {
    void* client = dlopen(TESTEXIT_COM_CLIENT, RTLD_NOW | RTLD_LOCAL);
    if (!client) {
      std::fprintf(stderr, "cannot load %s: %s\n", TESTEXIT_COM_CLIENT, dlerror());
      std::_Exit(66);
    }
    auto prepare = reinterpret_cast<Prepare>(Find(client, "testexit_com_prepare"));
    g_call = reinterpret_cast<Call>(Find(client, "testexit_com_call"));
    int32_t hr = prepare(module.c_str(), progId.c_str(), member.c_str());
    // A failed HRESULT is negative as int32_t: S_FALSE (1) passes, 0x80004005 ends the host.
    if (hr < 0) {
      std::fprintf(stderr, "%s: the first call gives 0x%08x\n", module.c_str(), static_cast<uint32_t>(hr));
      std::_Exit(67);
    }
  };
  return Scenario{"GetIDsOfNames", setup, [] { g_call(); }};
}

}  // namespace testexit
