// The helper library at process exit: threads still inside GetMac see nothing freed under them,
// whichever thread of the host calls exit.
#include "testing/exithost/ExitHostTest.h"

class WinApiExit : public ::testing::TestWithParam<testexit::Exiter> {};

TEST_P(WinApiExit, GetMacThreadsRunThroughTheExit) {
  for (const char* scenario : {"GetMac", "GetMacAlone"})
    EXPECT_TRUE(testexit::ExitsCleanly(TESTEXIT_HOST, scenario, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Exiters, WinApiExit,
                         ::testing::Values(testexit::Exiter::kMainThread, testexit::Exiter::kWorkerThread),
                         testexit::ExiterName);
