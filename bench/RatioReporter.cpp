#include "bench/RatioReporter.h"

#include <algorithm>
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

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Pad(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    std::vector<Run> shown;
    for (const Run& run : runs) {
        const std::string name = run.run_name.function_name;
        if (run.run_type == Run::RT_Iteration) {
            Runs& kept = runs_[name];
            if (run.error_occurred) {
                kept.error = run.error_message;
            } else if (run.iterations > 0) {
                kept.cpuSeconds.push_back(run.cpu_accumulated_time / static_cast<double>(run.iterations));
                kept.wallSeconds.push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
                auto payload = run.counters.find(kPayloadCounter);
                if (payload != run.counters.end()) kept.payload = payload->second.value;
            }
        }
        // Repeated runs are shown by their aggregates only.
        if (run.run_type == Run::RT_Aggregate || run.error_occurred || run.repetitions <= 1) shown.push_back(run);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

const RatioReporter::Runs* RatioReporter::Find(const char* name) const {
    auto it = runs_.find(name);
    return it == runs_.end() ? nullptr : &it->second;
}

bool RatioReporter::PrintTable(std::ostream& out) const {
    bool clean = true;
    const size_t w[] = {44, 16, 16, 9, 9, 5};
    out << "\n" << Pad("figure", w[0]) << Pad("project", w[1]) << Pad("peer", w[2]) << Pad("ratio", w[3])
        << Pad("target", w[4]) << Pad("met", w[5]) << "project spread (fastest .. slowest of n)\n";
    for (const Figure& figure : AllFigures()) {
        const Runs* project = Find(figure.project);
        const Runs* peer = Find(figure.peer);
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
        bool cpu = figure.clock == Clock::Cpu;
        const std::vector<double>& minesAll = cpu ? project->cpuSeconds : project->wallSeconds;
        double mine = Median(minesAll);
        double theirs = Median(cpu ? peer->cpuSeconds : peer->wallSeconds);
        if (mine <= 0 || theirs <= 0) {
            out << "not run (no repetition)\n";
            continue;
        }
        double ratio = figure.goal == Goal::AtLeast ? theirs / mine : mine / theirs;
        std::string target = "-", met = "-";
        if (figure.target > 0) {
            target = Format(figure.goal == Goal::AtLeast ? ">=%.2fx" : "<=%.2fx", figure.target);
            bool ok = figure.goal == Goal::AtLeast ? ratio >= figure.target : ratio <= figure.target;
            met = ok ? "yes" : "NO";
        }
        const auto range = std::minmax_element(minesAll.begin(), minesAll.end());
        const double fastest = *range.first, slowest = *range.second;
        out << Pad(Amount(mine, project->payload), w[1]) << Pad(Amount(theirs, peer->payload), w[2])
            << Pad(Format("%.2fx", ratio), w[3]) << Pad(target, w[4]) << Pad(met, w[5])
            << Amount(project->payload > 0 ? slowest : fastest, project->payload) << " .. "
            << Amount(project->payload > 0 ? fastest : slowest, project->payload) << " of "
            << minesAll.size() << "\n";
    }
    return clean;
}

}  // namespace bench
