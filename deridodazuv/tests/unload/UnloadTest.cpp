// The library over the suite's PKCS#11 module (a simulated token behind the fake PC/SC table), in load
// cycles and in Cert_Init/Cert_Release cycles with the library kept loaded: what the process holds and
// its heap stay flat. The library is resident: a load finds the same instance, so only the process's
// first Cert_Init opens the database and sets up the key types. Each case runs in a child process of
// its own, whose first cycle is that first Cert_Init.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <malloc.h>

#include "deridodazuv/tests/helpers/DbFixture.h"
#include "testing/held/ProcessHeld.h"
#include "testing/token/FakeReaderToken.h"
#include "testing/wait/InChild.h"

using namespace deridodazuv_test;

namespace {

const char kReader[] = "Runmoor Velka BrioC 00 00";
const char kProfile[] =
    "label = Brio Sim\nserial = BS01\noem_text = duvudeva\n"
    "[application BrioRSA]\nadmin_pin = 12345678\nuser_pin = 123456\nuser_retries = 3\n";
constexpr int kCycles = 100;
// What a hundred cycles may add to the heap without anything kept per cycle.
constexpr size_t kHeapSlack = 256 * 1024;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps its own count.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

struct Exports {
  bool (*init)(const char16_t*) = nullptr;
  bool (*release)() = nullptr;
  int (*keyUsing)(char16_t*, unsigned int) = nullptr;
  bool (*devChanged)() = nullptr;
};

bool Bind(void* library, Exports* api) {
  api->init = reinterpret_cast<bool (*)(const char16_t*)>(dlsym(library, "Cert_Init"));
  api->release = reinterpret_cast<bool (*)()>(dlsym(library, "Cert_Release"));
  api->keyUsing = reinterpret_cast<int (*)(char16_t*, unsigned int)>(dlsym(library, "Cert_GetKeyUsing"));
  api->devChanged = reinterpret_cast<bool (*)()>(dlsym(library, "Cert_GetDevChanged"));
  return api->init && api->release && api->keyUsing && api->devChanged;
}

// Runs in the child: cycles of (load,) Cert_Init, the key queries, Cert_Release (and unload).
std::string CyclesStayFlat(const std::string& database, bool reload) {
  setenv("TOKENSUITE_OBJECT_NAMESPACE", ("deridodazuv-unload." + std::to_string(getpid())).c_str(), 1);
  sim_token::FakeReaderToken reader(kReader, kProfile);
  const std::u16string path(database.begin(), database.end());
  void* library = nullptr;
  Exports api;
  std::string fault;
  int done = 0;
  auto cycle = [&] {
    if (!library) library = dlopen(DERIDODAZUV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library || !Bind(library, &api)) {
      fault = "the library did not load";
      return;
    }
    const bool initialised = api.init(path.c_str());
    if (done++ == 0 && !initialised) fault = "the first Cert_Init failed";
    char16_t out[256];
    const int devices = api.keyUsing(out, sizeof out);
    if (done == 1 && devices != 1) fault = "the first cycle found " + std::to_string(devices) + " devices";
    api.devChanged();
    api.release();
    if (!reload) return;
    dlclose(library);
    library = nullptr;
  };
  for (int i = 0; i < 3; ++i) cycle();
  const size_t before = HeapInUse();
  const ::testing::AssertionResult held = testheld::StaysFlat(kCycles, cycle);
  const size_t after = HeapInUse();
  if (!fault.empty()) return fault;
  if (!held) return held.message();
  if (after > before + kHeapSlack)
    return "the heap grew by " + std::to_string(after - before) + " bytes over " + std::to_string(kCycles + 3) +
           " cycles";
  return "";
}

class UnloadTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    folder_ = TempFolder();
    ASSERT_FALSE(folder_.empty());
    setenv("TOKENSUITE_ROOT", folder_.c_str(), 1);
    ASSERT_TRUE(MakeDatabase(folder_ + "/cert.db",
                             "INSERT INTO t_key_driver_info (key_driver_id, key_name, pkcs11_dll_path, dir_path, "
                             "use_dll_type) VALUES ('3', 'p11key', '" PKCS11_LIBRARY_PATH "', '', 3);"));
  }
  void TearDown() override { RunShell("rm -rf '" + folder_ + "'"); }
  std::string folder_;
};

TEST_P(UnloadTest, HeldObjectsAndTheHeapStayFlat) {
  const std::string database = folder_ + "/cert.db";
  const bool reload = GetParam();
  EXPECT_TRUE(testwait::EndsInChild([&] { return CyclesStayFlat(database, reload); }));
}

INSTANTIATE_TEST_SUITE_P(Cycles, UnloadTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "LoadInitReleaseUnload" : "InitReleaseKeptLoaded");
});

}  // namespace
