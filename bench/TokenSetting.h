// pcscd with the simulated token in its first slot, the token library connected to it and a raw
// pcsclite client on the same reader: what the token-path figures share.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "skf/frame/skf_types.h"
#include "testing/pcsc/PcscClient.h"
#include "testing/pcsc/SimTokenReader.h"

namespace bench {

using Apdu = std::vector<uint8_t>;

// What one library call put on the wire, with the pauses its export lock took between the APDUs.
struct Exchange {
    struct Pause {
        size_t before;  // the index of the APDU the pause came before (the APDU count: after the last)
        uint32_t ms;
    };
    std::vector<Apdu> apdus;
    std::vector<Pause> pauses;
};

class TokenSetting {
public:
    // Started at first use; error() tells why it is not usable.
    static TokenSetting& Get();

    const std::string& error() const { return error_; }
    DEVHANDLE dev() const { return dev_; }
    sim_token::SimToken& token() { return reader_->token(0); }
    // The reader with both slots (null when pcscd did not start).
    pcsc_harness::SimTokenReader* reader() { return reader_.get(); }

    // The commands the token received since the last call; the log is emptied.
    std::vector<Apdu> TakeLog();
    // Sends the APDUs with raw SCardTransmit; false unless every reply ends in 90 00.
    bool Replay(const std::vector<Apdu>& apdus);
    // Runs call and records its APDUs and, in order among them, the pauses it took in Sleep.
    Exchange Record(const std::function<bool()>& call, bool* ok);
    // Replays an exchange: each pause with the platform's Sleep (metered like the library's), each
    // APDU with raw SCardTransmit; false unless every reply ends in 90 00.
    bool ReplayPaced(const Exchange& exchange);

    ~TokenSetting();

private:
    TokenSetting();
    bool ReplayOne(const Apdu& apdu);

    std::unique_ptr<pcsc_harness::SimTokenReader> reader_;
    std::unique_ptr<pcsc_harness::PcscClient> raw_;
    DEVHANDLE dev_ = nullptr;
    std::string error_;
};

// Records one SKF_GenRandom of `length` bytes on the setting's device into *call: false, with the
// reason, unless it succeeded with exactly one APDU.
bool CaptureRandom(ULONG length, Exchange* call, std::string* reason);

// Runs one batch; false when a call failed.
using TokenBatch = bool (*)();

struct TokenPath {
    const char* name;
    TokenBatch batch;
    size_t (*apdus)();  // APDUs one batch must put on the wire, known once the check ran (0: other
                        // processes share the token, not checked)
    int iterations;     // batches per repetition (short batches take several for a steady figure)
};

// Times path.batch once per iteration, after the named check passed; the token's log gives the APDU
// count. Repetitions come from the command line, interleaved with every other benchmark.
void RunTokenPath(benchmark::State& state, const TokenPath& path, const std::string& check,
                  const std::function<bool(std::string*)>& prepare);

void RegisterTokenPaths(const TokenPath* paths, size_t count, const std::string& check,
                        const std::function<bool(std::string*)>& prepare);

// A library call beside its paced raw replay, measured call by call in one benchmark.
struct InterleavedPath {
    const char* name;
    TokenBatch call;    // one library call (or operation)
    TokenBatch replay;  // its APDUs and pauses replayed raw
    size_t (*apdus)();  // APDUs the calls of one side put on the wire in one iteration
    int calls;          // calls of each side per iteration
    int iterations;
};

// Alternates between path.call and path.replay call by call, in the order AB BA AB ..., which carries
// on from one repetition to the next; each side is timed on the host clock and the real time it spent
// in Sleep is taken right after it. Reports both sides' seconds per iteration and their pauses as
// counters (kProjectSide, kPeerSide, see RatioReporter.h); the token must receive both sides' APDUs.
void RegisterInterleavedPath(const InterleavedPath& path, const std::string& check,
                             const std::function<bool(std::string*)>& prepare);

}  // namespace bench
