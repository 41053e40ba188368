// The SKF token library linked into a host that exits while its threads are in the exports: the
// process ends cleanly whichever thread calls exit.
#include "testing/exithost/ExitHostTest.h"

namespace {

class SkfLinkedExit : public ::testing::TestWithParam<testexit::Exiter> {};

TEST_P(SkfLinkedExit, ExitsCleanlyWithThreadsInTheExports) {
    EXPECT_TRUE(testexit::ExitsCleanly(TESTEXIT_HOST, "EnumDev", GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Exiters, SkfLinkedExit,
                         ::testing::Values(testexit::Exiter::kMainThread, testexit::Exiter::kWorkerThread),
                         testexit::ExiterName);

}  // namespace
