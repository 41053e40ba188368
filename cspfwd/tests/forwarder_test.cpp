/*
 * Tests the built forwarder library from outside, through its exported functions. Each fixture
 * test copies the forwarder and the fake provider into a fresh temporary folder under chosen
 * names, because the forwarder's own file name decides which provider it loads. Calls then go
 * through the forwarder's exports, and the fake's record, read straight from the provider, shows
 * what arrived. A last test needs no folder and compares the export table with the 25 expected
 * names.
 */
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "cspfwd/tests/FakeCall.h"
#include "platform/cspdk.h"
#include "platform/lasterror.h"
#include "platform/module.h"

namespace {

// Read during static initialisation, so the variable must be in the environment before the test
// program starts.
const std::string kBuild = std::getenv("SUITE_BINARY_DIR");

class ForwarderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/cspfwd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (HMODULE module : loaded_) FreeLibrary(module);
    std::filesystem::remove_all(dir_);
  }
  // Installs the forwarder and the fake provider under these names, then loads the forwarder.
  HMODULE Install(const std::string& forwarder, const std::string& provider) {
    std::filesystem::copy_file(kBuild + "/cspfwd/libVelkaCspsh.so", dir_ + "/" + forwarder);
    // An empty provider name installs the forwarder alone.
    if (!provider.empty()) std::filesystem::copy_file(kBuild + "/cspfwd/tests/fake_csp_provider.so", dir_ + "/" + provider);
    HMODULE module = LoadLibraryA((dir_ + "/" + forwarder).c_str());
    if (module) loaded_.push_back(module);
    return module;
  }
  bool ProviderLoaded(const std::string& provider) {
    // RTLD_NOLOAD yields a handle only if the file is already loaded, so the check cannot load the
    // provider itself. A handle found this way adds a reference, which dlclose gives back.
    void* handle = dlopen((dir_ + "/" + provider).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
  }
  template <class F>
  F Entry(HMODULE module, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
  }
  std::string dir_;
  std::vector<HMODULE> loaded_;
};

// The first two cases drop "_s" before the extension. The third has "_s." twice, and its provider
// is named by what stands before the first. The last shows that the match is case-sensitive: "_S"
// leaves the provider unloaded though it lies in the same folder. The forwarder itself loads in
// all four, and the failure shows only when a function is called.
TEST_F(ForwarderTest, ProviderFileNameRule) {
  struct Case {
    const char* forwarder;
    const char* provider;
    bool loads;
  } cases[] = {
      {"libVelkaCspsh_s.so", "libVelkaCspsh.so", true},
      {"VelkaCspsh_s.dll", "VelkaCspsh.dll", true},
      {"Velka_s.Cspsh_s.dll", "Velka.so", true},
      {"VelkaCspsh_S.dll", "VelkaCspsh.dll", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forwarder);
    // Each case gets a new folder, as VelkaCspsh.dll serves two cases: copy_file throws on an
    // existing target, and ProviderLoaded goes by the full path.
    TearDown();
    SetUp();
    HMODULE module = Install(c.forwarder, c.provider);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(ProviderLoaded(c.provider), c.loads);
    HCRYPTPROV provider = 0;
    auto acquire = Entry<BOOL (*)(HCRYPTPROV*, LPCSTR, DWORD, PVTableProvStruc)>(module, "CPAcquireContext");
    // Cleared so that the code read below can only come from this call.
    SetLastError(0);
    EXPECT_EQ(acquire(&provider, "c", 0, nullptr), c.loads ? TRUE : FALSE);
    if (!c.loads) EXPECT_EQ(GetLastError(), NTE_PROVIDER_DLL_FAIL);
  }
}

TEST_F(ForwarderTest, ArgumentsAndResultsPassThrough) {
  HMODULE module = Install("libVelkaCspsh_s.so", "libVelkaCspsh.so");
  ASSERT_NE(module, nullptr);
  // Takes the instance the forwarder loaded, so the record read is the one its calls wrote. The
  // extra reference is released at the end of the test.
  void* provider = dlopen((dir_ + "/libVelkaCspsh.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(provider, nullptr);
  auto last = reinterpret_cast<const FakeCall* (*)()>(dlsym(provider, "FakeProviderLastCall"));

  VTableProvStruc table{};
  HCRYPTPROV handle = 0;
  auto acquire = Entry<BOOL (*)(HCRYPTPROV*, LPCSTR, DWORD, PVTableProvStruc)>(module, "CPAcquireContext");
  EXPECT_TRUE(acquire(&handle, "container", 0xF0000000, &table));
  EXPECT_EQ(handle, 0x1234u);
  EXPECT_EQ(last()->text, u"container");
  EXPECT_EQ(last()->flags, 0xF0000000u);
  EXPECT_EQ(last()->pointer, &table);

  BYTE data[16];
  DWORD length = 5;
  auto encrypt = Entry<BOOL (*)(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, LPBYTE, LPDWORD, DWORD)>(module, "CPEncrypt");
  // The fake sets the length to 16 + 1 = 17. The 5 put in beforehand must be gone, which proves
  // that the out pointer went through.
  EXPECT_FALSE(encrypt(7, 8, 9, TRUE, 0x40, data, &length, 16));
  EXPECT_EQ(GetLastError(), 0x8009000Fu);
  EXPECT_EQ(length, 17u);
  EXPECT_EQ(last()->a, 7u);
  EXPECT_EQ(last()->b, 8u);
  EXPECT_EQ(last()->pointer, data);

  DWORD signatureLength = 0;
  auto sign = Entry<BOOL (*)(HCRYPTPROV, HCRYPTHASH, DWORD, LPCWSTR, DWORD, LPBYTE, LPDWORD)>(module, "CPSignHash");
  EXPECT_TRUE(sign(1, 2, 2, u"描述", 3, nullptr, &signatureLength));
  EXPECT_EQ(signatureLength, 64u);
  EXPECT_EQ(last()->text, u"描述");
  // Key spec 2 XOR flags 3.
  EXPECT_EQ(last()->flags, 1u);

  // A function the provider lacks.
  HCRYPTKEY key = 0;
  // The forwarder exports CPGenKey although the fake does not define it, so the lookup of the
  // entry succeeds and the call itself fails.
  auto genKey = Entry<BOOL (*)(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY*)>(module, "CPGenKey");
  SetLastError(0);
  EXPECT_FALSE(genKey(1, 0x6610, 0, &key));
  EXPECT_EQ(GetLastError(), NTE_PROVIDER_DLL_FAIL);
  dlclose(provider);
}

// The forwarder is resident: an unload leaves it and its provider loaded, and a later load finds the
// same forwarder still passing calls on.
TEST_F(ForwarderTest, AnUnloadKeepsTheForwarderAndItsProvider) {
  HMODULE module = Install("VelkaCspsh_s.dll", "VelkaCspsh.dll");
  ASSERT_NE(module, nullptr);
  ASSERT_TRUE(ProviderLoaded("VelkaCspsh.dll"));
  auto acquire = Entry<BOOL (*)(HCRYPTPROV*, LPCSTR, DWORD, PVTableProvStruc)>(module, "CPAcquireContext");
  FreeLibrary(module);
  // The reference is already given back, so TearDown must not free it again.
  loaded_.clear();
  EXPECT_TRUE(ProviderLoaded("VelkaCspsh.dll"));
  HMODULE again = LoadLibraryA((dir_ + "/VelkaCspsh_s.dll").c_str());
  ASSERT_NE(again, nullptr);
  loaded_.push_back(again);
  // The same handle and the same function address mean the library was never unmapped, so the
  // pointer taken before the unload may still be called below.
  EXPECT_EQ(again, module);
  EXPECT_EQ(Entry<decltype(acquire)>(again, "CPAcquireContext"), acquire);
  HCRYPTPROV provider = 0;
  EXPECT_TRUE(acquire(&provider, "c", 0, nullptr));
  EXPECT_EQ(provider, 0x1234u);
}

TEST(ForwarderExports, ExactlyTheProviderFunctions) {
  // Keeps the dynamic symbols of type T, global functions defined in the library, and prints their
  // names alone.
  FILE* pipe = popen(("nm -D --defined-only '" + kBuild + "/cspfwd/libVelkaCspsh.so' | awk '$2 == \"T\" {print $3}'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[256];
  while (fgets(line, sizeof line, pipe)) names.insert(std::string(line, strcspn(line, "\n")));
  pclose(pipe);
  std::set<std::string> expected = {
      "CPAcquireContext", "CPCreateHash",    "CPDecrypt",       "CPDeriveKey",      "CPDestroyHash",
      "CPDestroyKey",     "CPDuplicateHash", "CPDuplicateKey",  "CPEncrypt",        "CPExportKey",
      "CPGenKey",         "CPGenRandom",     "CPGetHashParam",  "CPGetKeyParam",    "CPGetProvParam",
      "CPGetUserKey",     "CPHashData",      "CPHashSessionKey", "CPImportKey",     "CPReleaseContext",
      "CPSetHashParam",   "CPSetKeyParam",   "CPSetProvParam",  "CPSignHash",       "CPVerifySignature"};
  // Comparing whole sets fails on a missing name and on an extra export alike.
  EXPECT_EQ(names, expected);
}

}  // namespace
