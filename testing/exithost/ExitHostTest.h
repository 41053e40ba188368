// The test side of an exit host (ExitHost.h): runs the host program with one scenario and judges its
// exit. Native runs must exit 0; in a build without sanitizers one more run under valgrind must exit 0
// with no error (valgrind sees reads of freed memory that a native run survives).
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace testexit {

// Which thread of the host calls exit.
enum class Exiter { kMainThread, kWorkerThread };

// "MainThread" or "WorkerThread", for the names of parameterised tests.
std::string ExiterName(const ::testing::TestParamInfo<Exiter>& info);

::testing::AssertionResult ExitsCleanly(const std::string& host, const std::string& scenario,
                                        Exiter exiter = Exiter::kMainThread, int nativeRuns = 3);

}  // namespace testexit
