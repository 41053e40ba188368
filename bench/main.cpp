// Benchmark program: every project path beside its peer in one run, then the ratio table.
// Any Google Benchmark flag may be given; the defaults below repeat each benchmark and interleave the
// repetitions, so that a load change on the machine hits project and peer alike.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"

namespace {

bool HasFlag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> defaults = {"--benchmark_repetitions=11", "--benchmark_enable_random_interleaving=true",
                                         "--benchmark_min_time=0.2"};
    std::vector<char*> args = {argv[0]};
    for (std::string& flag : defaults)
        if (!HasFlag(argc, argv, flag.substr(0, flag.find('=')).c_str())) args.push_back(flag.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bool clean = reporter.PrintTable(std::cout);
    return clean ? 0 : 1;
}
