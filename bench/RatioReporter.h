// Console reporter that also keeps every repetition of every benchmark and prints the ratio table:
// each figure shows the median of its paired repetitions with its 95 % interval and their min-max, and
// is decided on the interval: a figure whose interval holds its target "straddles" it.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bench/Figure.h"

namespace bench {

// Bytes handled per iteration, set by throughput benchmarks as a plain counter.
constexpr const char* kPayloadCounter = "payload";
// Real seconds per iteration that the library spent in Sleep, set by the token paths.
constexpr const char* kPausedCounter = "paused";

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // Prints one line per figure; returns false when a benchmark reported an error.
    bool PrintTable(std::ostream& out) const;

private:
    struct Series {
        std::vector<double> cpuSeconds;  // per iteration, one entry per repetition in run order
        std::vector<double> wallSeconds;
        std::vector<double> pausedSeconds;  // per iteration, 0 where the benchmark meters no pauses
        double payload = 0;
        std::string error;
    };
    const Series* Find(const char* name) const;

    std::map<std::string, Series> series_;
};

}  // namespace bench
