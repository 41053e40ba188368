// A token insertion seen by the watcher re-initialises the toolkit under the toolkit lock, while the
// script thread signs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "ToolkitWorld.h"
#include "signcom/token/KeyManager.h"
#include "testing/skf_fake/FakeTokens.h"
#include "testing/wait/WaitUntil.h"

namespace toolkit_test {
namespace {

using InsertionTest = ToolkitTest;

// Plug events run the ReinitializeOn callback while another thread signs through the same wrapper.
TEST_F(InsertionTest, TheWatchersReinitialisationTakesTheToolkitLock) {
  // mkdtemp writes the final name over the X characters, so it needs an array it may change.
  char pattern[] = "/tmp/signcom_insertion_XXXXXX";
  std::string folder = std::string(mkdtemp(pattern)) + "/";
  std::filesystem::create_symlink(SKF_FAKE_PATH, folder + "libvelka_brio.so");
  skffake::Reset();
  {
    // The inner scope destroys the manager before the final counts are taken and its folder is
    // removed.
    signcom::KeyManager manager("RUNMOOR", "velka_brio.dll", folder, signcom::ReinitializeOn(Wrap()));
    ASSERT_TRUE(manager.Skf()->IsListening());
    Delay("Initialize", 20);
    Delay("AttachSignStr", 20);
    std::thread script([&] {
      for (int i = 0; i < 5; ++i) EXPECT_EQ(0, Parse(Wrap().AttachSign("text", "", "123456"))["code"].asInt());
    });
    for (int i = 0; i < 5; ++i) {
      skffake::PushEvent("Dev1", 1);
      // The pauses spread the plug events over the signing, so the two sides compete for the lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    script.join();
    auto initializations = [] {
      Names names = CallNames();
      return std::count(names.begin(), names.end(), "Initialize");
    };
    // Events are handled asynchronously, so the test waits while the manager still lives.
    EXPECT_TRUE(testwait::WaitUntil([&] { return initializations() >= 5; })) << "not every plug reinitialised";
  }
  Names names = CallNames();
  // AttachSign makes no Initialize call of its own, so five plugs give exactly five.
  EXPECT_EQ(5, std::count(names.begin(), names.end(), "Initialize"));
  EXPECT_EQ(1, MaxInFlight());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace toolkit_test
