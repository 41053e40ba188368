// The token libraries while the host exits with threads in their exports: the process ends cleanly.
#include "testing/exithost/ExitHostTest.h"

namespace {

class TokenExit : public ::testing::TestWithParam<const char*> {};

TEST_P(TokenExit, ExitsCleanlyWithThreadsInTheExports) {
    EXPECT_TRUE(testexit::ExitsCleanly(TESTEXIT_HOST, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Libraries, TokenExit, ::testing::Values("SkfOverPcsc", "SkfOverHid", "Pkcs11"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
