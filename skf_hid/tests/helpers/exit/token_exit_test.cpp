// The token libraries while the host exits with threads in their exports: the process ends cleanly,
// whether the main thread or another thread of the host calls exit.
#include <string>

#include "testing/exithost/ExitHostTest.h"

namespace {

struct ExitCase {
    const char* scenario;
    testexit::Exiter exiter;
};

class TokenExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(TokenExit, ExitsCleanlyWithThreadsInTheExports) {
    EXPECT_TRUE(testexit::ExitsCleanly(TESTEXIT_HOST, GetParam().scenario, GetParam().exiter));
}

using testexit::Exiter;

INSTANTIATE_TEST_SUITE_P(Libraries, TokenExit,
                         ::testing::Values(ExitCase{"SkfOverPcsc", Exiter::kMainThread},
                                           ExitCase{"SkfOverHid", Exiter::kMainThread},
                                           ExitCase{"Pkcs11", Exiter::kMainThread},
                                           ExitCase{"SkfOverPcsc", Exiter::kWorkerThread},
                                           ExitCase{"SkfOverHid", Exiter::kWorkerThread},
                                           ExitCase{"Pkcs11", Exiter::kWorkerThread}),
                         [](const ::testing::TestParamInfo<ExitCase>& p) {
                             return std::string(p.param.scenario) +
                                    (p.param.exiter == Exiter::kMainThread ? "" : "WorkerThread");
                         });

}  // namespace
