// SCardIsValidContext through the platform's PC/SC layer (the installed back end, the fork gate, the
// check that the value is this process's own) beside pcsclite's own, which looks the context up
// locally. The two take turns batch by batch in one benchmark, each on the thread's CPU clock.
#include <benchmark/benchmark.h>
#include <time.h>

#include "bench/LiteContext.h"
#include "bench/Oracle.h"
#include "bench/TokenSetting.h"
#include "bench/Turns.h"
#include "platform/pcsc.h"

namespace bench {
namespace {

constexpr int kCalls = 10000;  // calls a batch
constexpr const char* kName = "pcsc-is-valid/interleaved";

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int PlatformCheckTimes(SCARDCONTEXT context, int count) {
    int answered = 0;
    for (int i = 0; i < count; ++i) answered += SCardIsValidContext(context) == SCARD_S_SUCCESS;
    return answered;
}

// pcscd runs while the token setting lives.
void Run(benchmark::State& state) {
    std::string why;
    if (!CheckedOnce(kName, [](std::string* reason) {
            *reason = TokenSetting::Get().error();
            return reason->empty();
        }, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    SCARDCONTEXT context = 0;
    LiteContext lite;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS || !lite.valid()) {
        state.SkipWithError("SCardEstablishContext failed");
        return;
    }
    Turns turns(kName, 2);
    double seconds[2] = {};
    bool answered = true;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const size_t side = turns.Next();
            const double start = ThreadCpuSeconds();
            const int valid = side == 0 ? PlatformCheckTimes(context, kCalls) : lite.CheckTimes(kCalls);
            seconds[side] += ThreadCpuSeconds() - start;
            answered = answered && valid == kCalls;
        }
    }
    SCardReleaseContext(context);
    if (!answered) {
        state.SkipWithError("SCardIsValidContext did not answer success for a valid context");
        return;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["platform"] = seconds[0] / iterations;
    state.counters["pcsclite"] = seconds[1] / iterations;
}

const bool registered = [] {
    benchmark::RegisterBenchmark(kName, Run);
    return true;
}();

}  // namespace
}  // namespace bench
