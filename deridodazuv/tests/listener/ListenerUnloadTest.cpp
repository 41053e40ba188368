// A listener thread that the library gives up on (its back-end ignores the cancel) while the host
// releases and unloads the library: the library stays mapped for the thread when its wait returns. After
// a listener that stopped, the unload leaves the library too: a load finds the same instance. A PKCS#11
// listener held inside a module that hangs lets Cert_Release and the unload return, and an unrelated
// load meanwhile. An exit with it held there writes each record once: one from an exit handler too, and
// none twice when a forked child exits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deridodazuv/tests/helpers/DbFixture.h"

using namespace deridodazuv_test;

namespace {

// Runs a host in folder on virtual time (the stops' 10 s deadlines pass at once); its exit status.
std::string RunHost(const std::string& folder, const std::string& host, const std::string& mode,
                    const std::string& environment = "") {
  std::string output;
  RunShell("cd '" + folder + "' && TOKENSUITE_ROOT='" + folder + "' TOKENSUITE_VIRTUAL_CLOCK=1 " + environment + " '" +
               host + "' cert.db " + mode + " 2>&1; echo \"status=$?\"",
           &output);
  return output;
}

}  // namespace

TEST(DeriDodazuvListener, AGivenUpListenerKeepsTheLibraryLoaded) {
  const std::string folder = TempFolder();
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(MakeDatabase(folder + "/cert.db",
                           "INSERT INTO t_key_driver_info (key_driver_id, key_name, skf_dll_path, dir_path, "
                           "use_dll_type) VALUES ('5', 'skfkey', '" SKF_FAKE_PATH "', '', 2);"));
  for (const char* mode : {"release", "unload", "stopped"}) {
    // No leak check: a given-up thread and its library stay by design, and the unloaded library's
    // thread-local storage trips the leak checker.
    const std::string output = RunHost(folder, DERIDODAZUV_LISTENER_HOST_PATH, mode,
                                       "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"");
    EXPECT_NE(output.find("status=0\n"), std::string::npos) << mode << ":\n" << output;
  }
  RunShell("rm -rf '" + folder + "'");
}

TEST(DeriDodazuvListener, APkcs11ListenerHeldInAHangingModuleLetsReleaseAndUnloadReturn) {
  const std::string folder = TempFolder();
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(MakeDatabase(folder + "/cert.db",
                           "INSERT INTO t_key_driver_info (key_driver_id, key_name, pkcs11_dll_path, dir_path, "
                           "use_dll_type) VALUES ('3', 'p11key', '" FAKE_PKCS11_PATH "', '', 3);"));
  for (const char* mode : {"release", "unload", "exit", "fork"}) {
    const std::string output = RunHost(folder, DERIDODAZUV_PKCS11_STALL_HOST_PATH, mode);
    EXPECT_NE(output.find("status=0\n"), std::string::npos) << mode << ":\n" << output;
  }
  // A record is written once: one logged by an exit handler registered before the load too, and one
  // still queued when a child forked off and exited.
  for (const std::string text : {"record from the exit handler", "record before the fork"})
    EXPECT_EQ(Query(folder + "/cert.db", "SELECT logmoudle FROM certlog WHERE logcontent = '" + text + "';"),
              std::vector<std::string>{"Host"})
        << text;
  RunShell("rm -rf '" + folder + "'");
}
