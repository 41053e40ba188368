// The helper library at process exit: threads still inside GetMac see nothing freed under them.
#include "testing/exithost/ExitHostTest.h"

TEST(WinApiExit, GetMacThreadsRunThroughTheExit) {
  for (const char* scenario : {"GetMac", "GetMacAlone"}) EXPECT_TRUE(testexit::ExitsCleanly(TESTEXIT_HOST, scenario));
}
