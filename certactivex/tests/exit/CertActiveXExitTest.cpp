// The certificate control at process exit: threads still creating its object and reading its type
// library see nothing freed under them.
#include "platform/tests/com/com_test_support.h"
#include "testing/exithost/ExitHostTest.h"

class CertActiveXExit : public comtest::RootFixture {};

TEST_F(CertActiveXExit, GetIDsOfNamesThreadsRunThroughTheExit) {
  EXPECT_TRUE(testexit::ExitsCleanly(TESTEXIT_HOST, "GetIDsOfNames"));
}
