// A listener thread that the library gives up on (its back-end ignores the cancel) while the host
// releases and unloads the library: the library stays mapped for the thread when its wait returns. A
// listener that stopped keeps nothing: the unload unmaps the library.
#include <gtest/gtest.h>

#include <string>

#include "deridodazuv/tests/helpers/DbFixture.h"

using namespace deridodazuv_test;

TEST(DeriDodazuvListener, AGivenUpListenerKeepsTheLibraryLoaded) {
  const std::string folder = TempFolder();
  ASSERT_FALSE(folder.empty());
  const std::string database = folder + "/cert.db";
  ASSERT_TRUE(MakeDatabase(database,
                           "INSERT INTO t_key_driver_info (key_driver_id, key_name, skf_dll_path, dir_path, "
                           "use_dll_type) VALUES ('5', 'skfkey', '" SKF_FAKE_PATH "', '', 2);"));
  for (const char* mode : {"release", "unload", "stopped"}) {
    std::string output;
    // Virtual time: the stop's 10 s deadline passes at once. No leak check: a given-up thread and its
    // library stay by design, and the unloaded library's thread-local storage trips the leak checker.
    RunShell("cd '" + folder + "' && TOKENSUITE_ROOT='" + folder + "' TOKENSUITE_VIRTUAL_CLOCK=1 " +
                 "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" '" +
                 DERIDODAZUV_LISTENER_HOST_PATH + "' cert.db " + mode + " 2>&1; echo \"status=$?\"",
             &output);
    EXPECT_NE(output.find("status=0\n"), std::string::npos) << mode << ":\n" << output;
  }
  RunShell("rm -rf '" + folder + "'");
}
