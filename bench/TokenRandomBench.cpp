// 1,000 SKF_GenRandom calls of 16 bytes through the token library, pcscd, vpcd and the simulated token,
// beside the same GET CHALLENGE APDUs sent with raw SCardTransmit. The APDUs of one call are taken from
// the token's log and must be one: the token gives at most 1,024 random bytes per command. The
// interleaved benchmark alternates call by call between SKF_GenRandom and the paced replay of its
// APDU, which also takes the pause the call takes with its export lock, at the same place.
#include <benchmark/benchmark.h>

#include "bench/TokenSetting.h"

extern "C" ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);

namespace bench {
namespace {

constexpr int kCalls = 1000;
constexpr ULONG kLength = 16;

Exchange g_call;  // one call's APDUs and pauses

bool Capture(std::string* reason) { return CaptureRandom(kLength, &g_call, reason); }

bool LibraryCall() {
    BYTE random[kLength];
    return SKF_GenRandom(TokenSetting::Get().dev(), random, kLength) == 0;
}

bool PacedCall() { return TokenSetting::Get().ReplayPaced(g_call); }

bool Library() {
    for (int i = 0; i < kCalls; ++i)
        if (!LibraryCall()) return false;
    return true;
}

bool Raw() {
    for (int i = 0; i < kCalls; ++i)
        if (!TokenSetting::Get().Replay(g_call.apdus)) return false;
    return true;
}

size_t Apdus() { return kCalls * g_call.apdus.size(); }

const TokenPath kPaths[] = {
    {"random-1000/skf", Library, Apdus, 1},
    {"random-1000/raw", Raw, Apdus, 1},
};

const bool registered = [] {
    RegisterTokenPaths(kPaths, sizeof kPaths / sizeof kPaths[0], "token random", Capture);
    RegisterInterleavedPath({"random-1000/interleaved", LibraryCall, PacedCall, Apdus, kCalls, 1}, "token random",
                            Capture);
    return true;
}();

}  // namespace
}  // namespace bench
