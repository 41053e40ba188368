// A copy of the fake SKF library loaded by path with a setup file beside it, as a script host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "skf/include/tokensuite/skf.h"

namespace {

namespace fs = std::filesystem;

// Runs a private copy of the fake library the way a separate process would: SetUp writes two
// certificate files, the library copy and its setup file into a fresh temporary directory, then
// opens the copy with dlopen. The test reaches the library only through pointers from Bind, so
// what it sees has to come from the setup file. The setup file must be complete before the copy is
// loaded, and TearDown deletes the directory.
class SetupFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/skf_fake_setup_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::ofstream(dir_ + "/sign.der", std::ios::binary) << "SIGN-DER";
    std::ofstream(dir_ + "/enc.der", std::ios::binary) << "ENCRYPT-DER";
    fs::copy_file(SKF_FAKE_PATH, dir_ + "/libcopy.so");
    // The stream is a temporary, closed and flushed at the end of this statement, so the whole
    // text is on disk before dlopen.
    std::ofstream(dir_ + "/libcopy.so.setup")
        << "device Tok1 SERIAL-77\ncontainer C1 " << dir_ << "/sign.der " << dir_ << "/enc.der\n"
        << "container C2 - -\nevent SKF_GetDevInfo 2 1\n";
    module_ = dlopen((dir_ + "/libcopy.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module_) << dlerror();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // F is a function type taken with decltype from the SKF header, so no SKF function is linked. A
  // missing symbol gives null, which the test checks before its first call.
  template <typename F>
  F* Bind(const char* name) {
    return reinterpret_cast<F*>(dlsym(module_, name));
  }

  std::string dir_;
  void* module_ = nullptr;
};

TEST_F(SetupFile, DevicesContainersAndAnEventRaisedByACall) {
  auto enumDev = Bind<decltype(SKF_EnumDev)>("SKF_EnumDev");
  auto connect = Bind<decltype(SKF_ConnectDev)>("SKF_ConnectDev");
  auto info = Bind<decltype(SKF_GetDevInfo)>("SKF_GetDevInfo");
  auto openApp = Bind<decltype(SKF_OpenApplication)>("SKF_OpenApplication");
  auto openCont = Bind<decltype(SKF_OpenContainer)>("SKF_OpenContainer");
  auto exportCert = Bind<decltype(SKF_ExportCertificate)>("SKF_ExportCertificate");
  auto wait = Bind<decltype(SKF_WaitForDevEvent)>("SKF_WaitForDevEvent");
  auto cancel = Bind<decltype(SKF_CancelWaitForDevEvent)>("SKF_CancelWaitForDevEvent");
  ASSERT_TRUE(enumDev && connect && info && openApp && openCont && exportCert && wait && cancel);

  char names[64] = {};
  ULONG size = sizeof names;
  ASSERT_EQ(0u, enumDev(TRUE, names, &size));
  // The explicit length keeps the zeros: four letters, the name's terminator and the list's
  // terminator make 6.
  EXPECT_EQ(std::string("Tok1\0\0", 6), std::string(names, size));
  DEVHANDLE dev = nullptr;
  ASSERT_EQ(0u, connect(names, &dev));
  HAPPLICATION app = nullptr;
  ASSERT_EQ(0u, openApp(dev, const_cast<char*>("APP1"), &app));
  struct Row {
    const char* container;
    BOOL sign;
    ULONG code;
    std::string bytes;
  };
  // The two certificates differ in length (8 and 11 bytes), so a swap shows up. C2 has "-" for
  // both and must answer the missing certificate code.
  for (const Row& row : {Row{"C1", TRUE, 0, "SIGN-DER"}, Row{"C1", FALSE, 0, "ENCRYPT-DER"},
                         Row{"C2", TRUE, 0x0A00000D, ""}}) {
    HCONTAINER container = nullptr;
    ASSERT_EQ(0u, openCont(app, const_cast<char*>(row.container), &container));
    BYTE buffer[64] = {};
    ULONG length = sizeof buffer;
    EXPECT_EQ(row.code, exportCert(container, row.sign, buffer, &length)) << row.container;
    if (row.code == 0) {
      EXPECT_EQ(row.bytes, std::string(reinterpret_cast<char*>(buffer), length));
    }
  }

  // A listener that records events; the second SKF_GetDevInfo returns only after it took the event.
  std::atomic<ULONG> seen{0};
  std::atomic<bool> stop{false};
  std::thread listener([&] {
    while (!stop) {
      char name[500] = {};
      ULONG length = sizeof name, event = 0;
      // A wait ended by the cancel must not overwrite the recorded event.
      if (wait(name, &length, &event) == 0 && event != 0) seen = event;
    }
  });
  DEVINFO devInfo{};
  ASSERT_EQ(0u, info(dev, &devInfo));
  EXPECT_EQ(0u, seen.load());
  EXPECT_STREQ("SERIAL-77", reinterpret_cast<char*>(devInfo.SerialNumber));
  ASSERT_EQ(0u, info(dev, &devInfo));
  EXPECT_EQ(1u, seen.load());
  // Set before the cancel: a listener woken first would find stop still false and wait again, and
  // join would hang.
  stop = true;
  cancel();
  listener.join();
}

}  // namespace
