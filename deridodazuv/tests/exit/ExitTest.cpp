// The library at process exit: the host's threads are still inside the exports while the main thread
// exits (exit_host.cpp), with the fake SKF library and with the suite's PC/SC SKF library as back-end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "deridodazuv/tests/helpers/DbFixture.h"
#include "testing/exithost/ExitHostTest.h"

using namespace deridodazuv_test;

TEST(DeriDodazuvExit, ThreadsInTheKeyExportsOutliveNothingTheyReach) {
  struct Row {
    const char* scenario;
    const char* backend;
  };
  const Row rows[] = {{"fake", SKF_FAKE_PATH}, {"pcsc", VELKA_BRIO_PCSC_PATH}};
  const std::string folder = TempFolder();
  ASSERT_FALSE(folder.empty());
  setenv("DERIDODAZUV_EXIT_FOLDER", folder.c_str(), 1);
  setenv("TOKENSUITE_ROOT", folder.c_str(), 1);
  for (const Row& row : rows) {
    ASSERT_TRUE(MakeDatabase(folder + "/" + row.scenario + ".db",
                             std::string("INSERT INTO t_key_driver_info (key_driver_id, key_name, skf_dll_path, "
                                         "dir_path, use_dll_type) VALUES ('5', 'skfkey', '") +
                                 row.backend + "', '', 2);"));
    EXPECT_TRUE(testexit::ExitsCleanly(TESTEXIT_HOST, row.scenario));
  }
  RunShell("rm -rf '" + folder + "'");
}
