// 1,000 SKF_GenRandom calls of 16 bytes through the token library, pcscd, vpcd and the simulated token,
// beside the same GET CHALLENGE APDUs sent with raw SCardTransmit. The APDUs of one call are taken from
// the token's log and must be one: the token gives at most 1,024 random bytes per command.
#include <benchmark/benchmark.h>

#include "bench/TokenSetting.h"

extern "C" ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);

namespace bench {
namespace {

constexpr int kCalls = 1000;
constexpr ULONG kLength = 16;

std::vector<Apdu> g_apdus;  // one call's APDUs

bool Capture(std::string* reason) {
    TokenSetting& setting = TokenSetting::Get();
    setting.TakeLog();
    BYTE random[kLength];
    if (SKF_GenRandom(setting.dev(), random, kLength) != 0) {
        *reason = "SKF_GenRandom failed";
        return false;
    }
    g_apdus = setting.TakeLog();
    if (g_apdus.size() != 1) {
        *reason = "SKF_GenRandom of 16 bytes sent " + std::to_string(g_apdus.size()) + " APDUs, not 1";
        return false;
    }
    return true;
}

bool Library() {
    BYTE random[kLength];
    for (int i = 0; i < kCalls; ++i)
        if (SKF_GenRandom(TokenSetting::Get().dev(), random, kLength) != 0) return false;
    return true;
}

bool Raw() {
    for (int i = 0; i < kCalls; ++i)
        if (!TokenSetting::Get().Replay(g_apdus)) return false;
    return true;
}

size_t Apdus() { return kCalls * g_apdus.size(); }

const TokenPath kPaths[] = {
    {"random-1000/skf", Library, Apdus, 1},
    {"random-1000/raw", Raw, Apdus, 1},
};

const bool registered = [] {
    RegisterTokenPaths(kPaths, sizeof kPaths / sizeof kPaths[0], "token random", Capture);
    return true;
}();

}  // namespace
}  // namespace bench
