// Console reporter that also keeps the best repetition of every benchmark and prints the ratio table.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>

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
    struct Best {
        double cpuSeconds = 0;   // per iteration, best repetition
        double wallSeconds = 0;
        double payload = 0;
        std::string error;
    };
    const Best* Find(const char* name) const;

    std::map<std::string, Best> best_;
};

}  // namespace bench
