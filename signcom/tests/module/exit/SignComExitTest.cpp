// The signing module at process exit: threads still creating its object and reading its type
// library see nothing freed under them, whichever thread of the host calls exit.
#include "platform/tests/com/com_test_support.h"
#include "testing/exithost/ExitHostTest.h"

class SignComExit : public comtest::RootFixture, public ::testing::WithParamInterface<testexit::Exiter> {};

TEST_P(SignComExit, GetIDsOfNamesThreadsRunThroughTheExit) {
  EXPECT_TRUE(testexit::ExitsCleanly(TESTEXIT_HOST, "GetIDsOfNames", GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Exiters, SignComExit,
                         ::testing::Values(testexit::Exiter::kMainThread, testexit::Exiter::kWorkerThread),
                         testexit::ExiterName);
