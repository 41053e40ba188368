// Console reporter that also keeps every repetition of every benchmark and prints the ratio table from
// their medians, with the spread of the project's repetitions.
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

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // Prints one line per figure; returns false when a benchmark reported an error.
    bool PrintTable(std::ostream& out) const;

private:
    struct Runs {
        std::vector<double> cpuSeconds;   // per iteration, one value per repetition
        std::vector<double> wallSeconds;
        double payload = 0;
        std::string error;
    };
    const Runs* Find(const char* name) const;

    std::map<std::string, Runs> runs_;
};

}  // namespace bench
