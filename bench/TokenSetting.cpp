/*
 * Runs token benchmarks through the SKF library and as raw APDU replays against one simulated
 * token, and checks that the expected number of commands arrived. The singleton brings up the
 * reader, the library's device handle and the raw client, which every benchmark then shares.
 * Before timing, a prepare step can record one library call as its APDUs plus the sleeps between
 * them, and the raw side replays that recording. The token's log is shared state that is cleared
 * whenever it is read, so each measurement empties it first and reads it afterwards.
 */
#include "bench/TokenSetting.h"

#include <chrono>

#include "platform/clock.h"

#include "bench/Oracle.h"
#include "bench/PauseMeter.h"
#include "bench/RatioReporter.h"
#include "bench/Turns.h"

extern "C" ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);
extern "C" ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
extern "C" ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev);
extern "C" ULONG SKF_DisConnectDev(DEVHANDLE hDev);

namespace bench {

// Built on first use and kept until the process exits. A failed start does not throw: it leaves a
// reason in error_, so callers test error() before they use the handle or the raw client.
TokenSetting& TokenSetting::Get() {
    static TokenSetting setting;
    return setting;
}

// pcscd's socket is machine-wide: the harness waits, bounded, for the machine's pcscd lock and for
// any other pcscd on that socket to go, then fails with the reason.
TokenSetting::TokenSetting() {
    try {
        reader_ = std::make_unique<pcsc_harness::SimTokenReader>();
        reader_->start();
    } catch (const std::exception& e) {
        // TakeLog tests reader_, so a reader that failed to start must not stay behind.
        reader_.reset();
        error_ = std::string("pcscd: ") + e.what();
        return;
    }
    if (!reader_->insert(0)) {
        error_ = "the simulated token did not appear in the reader";
        return;
    }
    char names[1024] = {};
    ULONG size = sizeof names;
    // An empty first name means an empty list. The buffer is then passed on as a C string, so the
    // first name listed is the one connected.
    if (SKF_EnumDev(TRUE, names, &size) != 0 || names[0] == 0) {
        error_ = "SKF_EnumDev found no token";
        return;
    }
    if (SKF_ConnectDev(names, &dev_) != 0) {
        error_ = std::string("SKF_ConnectDev failed for ") + names;
        return;
    }
    try {
        raw_ = std::make_unique<pcsc_harness::PcscClient>();
    } catch (const std::exception& e) {
        error_ = std::string("raw client: ") + e.what();
        return;
    }
    // Slot 0 is where the token was inserted above. On failure raw_ stays set, and only error_
    // tells that it is unusable.
    if (!raw_->connect(reader_->reader_name(0))) error_ = "raw SCardConnect failed";
}

TokenSetting::~TokenSetting() {
    // Both clients let go of the token before the reader they talk to is destroyed.
    if (dev_) SKF_DisConnectDev(dev_);
    raw_.reset();
    reader_.reset();
}

std::vector<Apdu> TokenSetting::TakeLog() {
    std::vector<Apdu> commands;
    if (!reader_) return commands;
    for (const sim_token::LogEntry& entry : token().log()) commands.push_back(entry.command);
    token().clear_log();
    return commands;
}

bool TokenSetting::ReplayOne(const Apdu& apdu) {
    std::vector<uint8_t> reply = raw_->transmit(apdu);
    // Success is the status word 90 00 in the last two bytes; a reply shorter than that counts as
    // a failure.
    return reply.size() >= 2 && reply[reply.size() - 2] == 0x90 && reply.back() == 0x00;
}

bool TokenSetting::Replay(const std::vector<Apdu>& apdus) {
    for (const Apdu& apdu : apdus)
        if (!ReplayOne(apdu)) return false;
    return true;
}

namespace {

// Keeps where among the token's commands each Sleep fell, and sleeps on the clock it replaces.
class PauseRecorder : public platform::Clock {
public:
    PauseRecorder(sim_token::SimToken& token, Exchange& exchange)
        : host_(platform::CurrentClock()), token_(token), exchange_(exchange) {
        // The recorder lives on Record's stack, so the shared pointer gets a deleter that does
        // nothing. host_ was read earlier, in the initializer list, and therefore holds the
        // previous clock, which the destructor puts back.
        platform::SetClock(std::shared_ptr<platform::Clock>(this, [](platform::Clock*) {}));
    }
    ~PauseRecorder() override { platform::SetClock(host_); }
    PauseRecorder(const PauseRecorder&) = delete;
    PauseRecorder& operator=(const PauseRecorder&) = delete;

    uint64_t TickMs() override { return host_->TickMs(); }
    void SleepMs(uint32_t ms) override {
        // Noted before sleeping: the number of commands the token has had so far is the index of
        // the APDU that follows the pause. ReplayPaced counts from 0, so this number must do so
        // too.
        exchange_.pauses.push_back({token_.command_count(), ms});
        host_->SleepMs(ms);
    }
    int64_t UtcMs() override { return host_->UtcMs(); }
    int32_t LocalOffsetSeconds(int64_t utcSeconds) override { return host_->LocalOffsetSeconds(utcSeconds); }

private:
    std::shared_ptr<platform::Clock> host_;
    sim_token::SimToken& token_;
    Exchange& exchange_;
};

}  // namespace

Exchange TokenSetting::Record(const std::function<bool()>& call, bool* ok) {
    Exchange exchange;
    TakeLog();
    {
        // The inner scope restores the clock before the log is taken. The exchange is returned
        // even when the call fails, so the caller has to look at ok.
        PauseRecorder recorder(token(), exchange);
        *ok = call();
    }
    exchange.apdus = TakeLog();
    return exchange;
}

bool TokenSetting::ReplayPaced(const Exchange& exchange) {
    size_t pause = 0;
    // Runs one step past the last APDU to take trailing pauses. With two APDUs and pauses before 1
    // and before 2, it sends the first, sleeps, sends the second, then sleeps again at i = 2.
    // Pauses must be in ascending order of their position, as the recorder appends them, or the
    // inner loop stops at the one out of order.
    for (size_t i = 0; i <= exchange.apdus.size(); ++i) {
        for (; pause < exchange.pauses.size() && exchange.pauses[pause].before == i; ++pause)
            Sleep(exchange.pauses[pause].ms);
        if (i < exchange.apdus.size() && !ReplayOne(exchange.apdus[i])) return false;
    }
    return true;
}

namespace {

// The setting is usable and the named check passed; else the benchmark is skipped with the reason.
bool Ready(benchmark::State& state, const std::string& check, const std::function<bool(std::string*)>& prepare) {
    std::string why;
    auto ready = [&](std::string* reason) {
        // Tested first because prepare calls the library through the setting's handle.
        if (!TokenSetting::Get().error().empty()) {
            *reason = TokenSetting::Get().error();
            return false;
        }
        return prepare(reason);
    };
    if (CheckedOnce(check, ready, &why)) return true;
    state.SkipWithError(why.c_str());
    return false;
}

// Library and raw runs must have put the same APDUs on the wire.
bool SentAll(benchmark::State& state, size_t apdus, size_t expected) {
    // An expected count of 0 turns the comparison off, for paths whose number of commands varies;
    // the count is still reported.
    if (apdus == expected || expected == 0) {
        state.counters["apdus"] = static_cast<double>(apdus);
        return true;
    }
    state.SkipWithError(
        ("the token received " + std::to_string(apdus) + " APDUs, not " + std::to_string(expected)).c_str());
    return false;
}

// One side of an interleaved pair: its time on the host clock and the real time it spent in Sleep.
struct Side {
    TokenBatch call;
    double seconds = 0;
    double paused = 0;

    bool Run(PauseMeter& meter) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = call();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Collected right after the call, so that a pause is charged to the side that slept. The
        // seconds above still include it; the ratio table subtracts it where a figure asks for
        // that.
        paused += meter.TakePausedSeconds();
        return ok;
    }
    void Report(benchmark::State& state, const std::string& name) const {
        const double iterations = static_cast<double>(state.iterations());
        state.counters[name] = seconds / iterations;
        state.counters[PausedCounter(name)] = paused / iterations;
    }
};

void RunInterleavedPath(benchmark::State& state, const InterleavedPath& path, const std::string& check,
                        const std::function<bool(std::string*)>& prepare) {
    if (!Ready(state, check, prepare)) return;
    Turns turns(path.name, 2);
    TokenSetting& setting = TokenSetting::Get();
    // Drops commands left by the check, which would otherwise count towards the first iteration.
    setting.TakeLog();
    PauseMeter meter;
    Side library{path.call};
    Side replay{path.replay};
    Side* sides[] = {&library, &replay};
    size_t apdus = 0;
    for (auto _ : state) {
        for (int i = 0; i < 2 * path.calls; ++i) {
            if (!sides[turns.Next()]->Run(meter)) {
                state.SkipWithError("a command failed");
                return;
            }
        }
        // Copying the log stays outside the measured time. Clearing it in each iteration makes the
        // count that of a single iteration, not a running total.
        state.PauseTiming();
        apdus = setting.TakeLog().size();
        state.ResumeTiming();
    }
    // Both sides send the same APDUs: 1,000 calls a side at one APDU each must give 2,000. On a
    // mismatch no side times are reported.
    if (!SentAll(state, apdus, 2 * path.apdus())) return;
    library.Report(state, kProjectSide);
    replay.Report(state, kPeerSide);
}

}  // namespace

void RunTokenPath(benchmark::State& state, const TokenPath& path, const std::string& check,
                  const std::function<bool(std::string*)>& prepare) {
    if (!Ready(state, check, prepare)) return;
    TokenSetting& setting = TokenSetting::Get();
    setting.TakeLog();
    size_t apdus = 0;
    for (auto _ : state) {
        if (!path.batch()) {
            state.SkipWithError("a command failed");
            return;
        }
        state.PauseTiming();
        apdus = setting.TakeLog().size();
        state.ResumeTiming();
    }
    SentAll(state, apdus, path.apdus());
}

// Called during static initialization, so it only registers. The setting, and pcscd with it,
// starts when the first benchmark runs.
void RegisterTokenPaths(const TokenPath* paths, size_t count, const std::string& check,
                        const std::function<bool(std::string*)>& prepare) {
    for (size_t i = 0; i < count; ++i) {
        const TokenPath& path = paths[i];
        // The arguments are stored by value and outlive this call. Real time is used because much
        // of the work happens in other processes, whose CPU time this one would not show.
        benchmark::RegisterBenchmark(path.name, RunTokenPath, path, check, prepare)
            ->Iterations(path.iterations)
            ->UseRealTime();
    }
}

void RegisterInterleavedPath(const InterleavedPath& path, const std::string& check,
                             const std::function<bool(std::string*)>& prepare) {
    benchmark::RegisterBenchmark(path.name, RunInterleavedPath, path, check, prepare)
        ->Iterations(path.iterations)
        ->UseRealTime();
}

bool CaptureRandom(ULONG length, Exchange* call, std::string* reason) {
    TokenSetting& setting = TokenSetting::Get();
    bool ok = false;
    *call = setting.Record(
        [&] {
            std::vector<BYTE> random(length);
            return SKF_GenRandom(setting.dev(), random.data(), length) == 0;
        },
        &ok);
    if (!ok) {
        *reason = "SKF_GenRandom failed";
        return false;
    }
    // Callers multiply this size by their number of calls to get the expected total.
    if (call->apdus.size() != 1) {
        *reason = "SKF_GenRandom of " + std::to_string(length) + " bytes sent " + std::to_string(call->apdus.size()) +
                  " APDUs, not 1";
        return false;
    }
    return true;
}

}  // namespace bench
