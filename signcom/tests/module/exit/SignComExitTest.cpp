// The signing module at process exit: threads still creating its object and reading its type
// library see nothing freed under them.
#include "platform/tests/com/com_test_support.h"
#include "testing/exithost/ExitHostTest.h"

class SignComExit : public comtest::RootFixture {};

TEST_F(SignComExit, GetIDsOfNamesThreadsRunThroughTheExit) {
  EXPECT_TRUE(testexit::ExitsCleanly(TESTEXIT_HOST, "GetIDsOfNames"));
}
