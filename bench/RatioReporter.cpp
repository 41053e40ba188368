#include "bench/RatioReporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace bench {
namespace {

std::string Format(const char* fmt, double value) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

// Throughput when the benchmark says how many bytes it handles, else the time of one iteration.
std::string Amount(double seconds, double payload) {
    if (payload > 0) return Format("%.1f MiB/s", payload / seconds / (1024.0 * 1024.0));
    if (seconds >= 1) return Format("%.3f s", seconds);
    if (seconds >= 1e-3) return Format("%.2f ms", seconds * 1e3);
    return Format("%.2f us", seconds * 1e6);
}

std::string Pad(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The q-quantile with linear interpolation between the sorted values.
double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const size_t below = static_cast<size_t>(at);
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

double Median(const std::vector<double>& values) { return Quantile(values, 0.5); }

// Ratios of the repetitions paired by their order: with interleaving, repetition i of every
// benchmark runs in the same round, so a load change hits both sides of a pair alike.
std::vector<double> PairedRatios(const std::vector<double>& mine, const std::vector<double>& theirs, Goal goal) {
    std::vector<double> ratios;
    const size_t n = std::min(mine.size(), theirs.size());
    for (size_t i = 0; i < n; ++i) ratios.push_back(goal == Goal::AtLeast ? theirs[i] / mine[i] : mine[i] / theirs[i]);
    return ratios;
}

// Distribution-free confidence interval of the median: the k-th smallest and k-th largest of n values
// cover the median with probability 1 - 2 P(B <= k - 1), B ~ Binomial(n, 1/2). k is the largest rank
// that keeps the coverage at 95 % or more; with fewer than six values the interval is min-max.
struct Interval {
    double low;
    double high;
};

// P(B <= k) for B ~ Binomial(n, 1/2).
double HalfBinomialCdf(size_t n, size_t k) {
    double term = std::pow(0.5, static_cast<double>(n));  // P(B = 0)
    double sum = term;
    for (size_t i = 1; i <= k; ++i) {
        term = term * static_cast<double>(n - i + 1) / static_cast<double>(i);
        sum += term;
    }
    return sum;
}

Interval MedianInterval(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    size_t k = 1;
    while (k + 1 <= n / 2 && 2 * HalfBinomialCdf(n, k) <= 0.05) ++k;
    return {values[k - 1], values[n - k]};
}

// "yes" or "NO" only when the whole 95 % interval of the median clears the target by the figure's run
// drift; any other figure "straddles" it: the run cannot tell, so another run of the same code gives the
// same verdict, and a figure near its target keeps reading "straddles".
std::string Verdict(const Interval& interval, const Figure& figure) {
    if (figure.target <= 0) return "-";
    const bool atLeast = figure.goal == Goal::AtLeast;
    const double margin = 1 + figure.runDrift;
    const double clearlyMet = atLeast ? figure.target * margin : figure.target / margin;
    const double clearlyMissed = atLeast ? figure.target / margin : figure.target * margin;
    const double worst = atLeast ? interval.low : interval.high;
    const double best = atLeast ? interval.high : interval.low;
    if (atLeast ? worst >= clearlyMet : worst <= clearlyMet) return "yes";
    if (atLeast ? best < clearlyMissed : best > clearlyMissed) return "NO";
    return "straddles";
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    std::vector<Run> shown;
    for (const Run& run : runs) {
        const std::string name = run.run_name.function_name;
        if (run.run_type == Run::RT_Iteration) {
            Series& series = series_[name];
            if (run.error_occurred) {
                series.error = run.error_message;
            } else if (run.iterations > 0) {
                series.cpuSeconds.push_back(run.cpu_accumulated_time / static_cast<double>(run.iterations));
                series.wallSeconds.push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
                for (const auto& counter : run.counters) series.counters[counter.first].push_back(counter.second.value);
                auto payload = run.counters.find(kPayloadCounter);
                if (payload != run.counters.end()) series.payload = payload->second.value;
            }
        }
        // Repeated runs are shown by their aggregates only.
        if (run.run_type == Run::RT_Aggregate || run.error_occurred || run.repetitions <= 1) shown.push_back(run);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

RatioReporter::Source RatioReporter::Find(const std::string& name) const {
    const size_t hash = name.find('#');
    auto it = series_.find(name.substr(0, hash));
    if (it == series_.end()) return {};
    return {&it->second, hash == std::string::npos ? std::string() : name.substr(hash + 1)};
}

// Time per iteration of a benchmark on the figure's clock, or of one side from its counter; less the
// pauses taken in Sleep where the figure asks for that.
std::vector<double> RatioReporter::Seconds(const Series& series, const std::string& side, const Figure& figure) {
    auto Counter = [&](const std::string& name) {
        auto it = series.counters.find(name);
        return it == series.counters.end() ? std::vector<double>() : it->second;
    };
    std::vector<double> seconds = side.empty() ? (figure.clock == Clock::Cpu ? series.cpuSeconds : series.wallSeconds)
                                               : Counter(side);
    if (figure.lessPauses) {
        const std::vector<double> paused = Counter(PausedCounter(side));
        for (size_t i = 0; i < seconds.size() && i < paused.size(); ++i) seconds[i] -= paused[i];
    }
    return seconds;
}

bool RatioReporter::PrintTable(std::ostream& out) const {
    bool clean = true;
    const size_t w[] = {52, 14, 14, 9, 15, 15, 5, 9};
    out << "\n" << Pad("figure", w[0]) << Pad("project", w[1]) << Pad("peer", w[2]) << Pad("ratio", w[3])
        << Pad("95% interval", w[4]) << Pad("min-max", w[5]) << Pad("reps", w[6]) << Pad("target", w[7]) << "met\n";
    for (const Figure& figure : AllFigures()) {
        const Source projectSource = Find(figure.project);
        const Source peerSource = Find(figure.peer);
        const Series* project = projectSource.series;
        const Series* peer = peerSource.series;
        out << Pad(figure.name, w[0]);
        if (!project || !peer) {
            out << "not run (" << (project ? figure.peer : figure.project) << " absent)\n";
            continue;
        }
        if (!project->error.empty() || !peer->error.empty()) {
            out << "FAILED: " << (project->error.empty() ? peer->error : project->error) << "\n";
            clean = false;
            continue;
        }
        const std::vector<double> mine = Seconds(*project, projectSource.side, figure);
        const std::vector<double> theirs = Seconds(*peer, peerSource.side, figure);
        const std::vector<double> ratios = PairedRatios(mine, theirs, figure.goal);
        if (ratios.empty()) {
            out << "FAILED: no repetition finished\n";
            clean = false;
            continue;
        }
        const double ratio = Median(ratios);
        const Interval interval = MedianInterval(ratios);
        const double low = *std::min_element(ratios.begin(), ratios.end());
        const double high = *std::max_element(ratios.begin(), ratios.end());
        const std::string target =
            figure.target > 0 ? Format(figure.goal == Goal::AtLeast ? ">=%.2fx" : "<=%.2fx", figure.target) : "-";
        out << Pad(Amount(Median(mine), project->payload), w[1]) << Pad(Amount(Median(theirs), peer->payload), w[2])
            << Pad(Format("%.2fx", ratio), w[3]) << Pad(Format("%.2f", interval.low) + Format("-%.2fx", interval.high), w[4])
            << Pad(Format("%.2f", low) + Format("-%.2fx", high), w[5]) << Pad(std::to_string(ratios.size()), w[6])
            << Pad(target, w[7]) << Verdict(interval, figure) << "\n";
    }
    return clean;
}

}  // namespace bench
