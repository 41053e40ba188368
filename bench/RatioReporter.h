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
// A benchmark that times two sides itself reports each side's seconds per iteration as a counter named
// after the side, and the real seconds per iteration it spent in Sleep as PausedCounter(side). A figure
// names a side as "<benchmark>#<side>".
constexpr const char* kProjectSide = "project";
constexpr const char* kPeerSide = "peer";
inline std::string PausedCounter(const std::string& side) { return side + "_paused"; }

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // Prints one line per figure; returns false when a benchmark reported an error.
    bool PrintTable(std::ostream& out) const;

private:
    struct Series {
        std::vector<double> cpuSeconds;  // per iteration, one entry per repetition in run order
        std::vector<double> wallSeconds;
        std::map<std::string, std::vector<double>> counters;  // likewise, by counter name
        double payload = 0;
        std::string error;
    };
    // A benchmark, or one side of it ("<benchmark>#<side>").
    struct Source {
        const Series* series = nullptr;
        std::string side;
    };
    Source Find(const std::string& name) const;
    static std::vector<double> Seconds(const Series& series, const std::string& side, const Figure& figure);

    std::map<std::string, Series> series_;
};

}  // namespace bench
