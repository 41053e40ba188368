// Challenges through the token library: 1,000 SKF_GenRandom calls of 8 bytes (a device-authentication
// challenge, which keeps the card's transaction for the handle's next call) beside the same GET
// CHALLENGE APDUs sent with raw SCardTransmit; and 100 device authentications (SKF_GenRandom, SM4 on the
// host, SKF_DevAuth) beside two other processes that call SKF_GenRandom of 8 bytes in a loop, against
// the same 100 alone. Every authentication must succeed.
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "bench/TokenSetting.h"

extern "C" {
ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);
ULONG SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen);
ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev);
}

namespace bench {
namespace {

constexpr int kCalls = 1000;
constexpr int kAuthentications = 100;
constexpr int kLoopers = 2;
constexpr int kAnswerTurns = 5;
constexpr ULONG kLength = 8;
const unsigned char kDeviceKey[16] = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};

Exchange g_call;

// A call of 16 bytes, which holds nothing, ends the kept transaction of the last challenge, so that
// the next benchmark finds the card free; the raw side replays one APDU more too.
bool EndKept() {
    BYTE random[2 * kLength];
    return SKF_GenRandom(TokenSetting::Get().dev(), random, sizeof(random)) == 0;
}

bool Capture(std::string* reason) {
    if (!CaptureRandom(kLength, &g_call, reason)) return false;
    EndKept();
    TokenSetting::Get().TakeLog();
    return true;
}

bool Library() {
    BYTE random[kLength];
    for (int i = 0; i < kCalls; ++i)
        if (SKF_GenRandom(TokenSetting::Get().dev(), random, kLength) != 0) return false;
    return EndKept();
}

bool Raw() {
    for (int i = 0; i <= kCalls; ++i)
        if (!TokenSetting::Get().Replay(g_call.apdus)) return false;
    return true;
}

size_t Apdus() { return (kCalls + 1) * g_call.apdus.size(); }

// SM4-ECB of the challenge and 8 zero bytes under the device key.
bool Answer(const BYTE challenge[kLength], BYTE answer[16]) {
    unsigned char block[16] = {};
    std::memcpy(block, challenge, kLength);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, kDeviceKey, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, answer, &written, block, sizeof(block)) == 1 && written == 16;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// One authentication; a challenge refused unsent because its kept transaction ended first (a busy
// machine) is asked for again, a few times.
bool Authenticate(DEVHANDLE dev) {
    for (int turn = 0; turn < kAnswerTurns; ++turn) {
        BYTE challenge[kLength], answer[16];
        if (SKF_GenRandom(dev, challenge, kLength) != 0 || !Answer(challenge, answer)) return false;
        const ULONG rv = SKF_DevAuth(dev, answer, sizeof(answer));
        if (rv != SAR_TIMEOUTERR) return rv == 0;
    }
    return false;
}

bool Authentications() {
    bool ok = true;
    for (int i = 0; i < kAuthentications && ok; ++i) ok = Authenticate(TokenSetting::Get().dev());
    return ok;
}

// A child that connects the token on its own and asks for challenges until it is killed.
pid_t StartLooper() {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    char names[1024] = {};
    ULONG size = sizeof(names);
    DEVHANDLE dev = nullptr;
    if (SKF_EnumDev(1, names, &size) != 0 || SKF_ConnectDev(names, &dev) != 0) _exit(1);
    BYTE random[kLength];
    for (;;) SKF_GenRandom(dev, random, kLength);
}

bool AuthenticationsBeside() {
    std::vector<pid_t> loopers;
    for (int i = 0; i < kLoopers; ++i) loopers.push_back(StartLooper());
    usleep(200000);  // the loopers connect and start
    const bool ok = Authentications();
    for (pid_t pid : loopers) {
        if (pid > 0) kill(pid, SIGKILL);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    return ok;
}

size_t AuthenticationApdus() { return 0; }  // a challenge refused unsent is asked for again
size_t AuthenticationApdusBeside() { return 0; }  // the loopers' APDUs are counted too

const TokenPath kPaths[] = {
    {"challenge-1000/skf", Library, Apdus, 1},
    {"challenge-1000/raw", Raw, Apdus, 1},
    {"devauth-100/alone", Authentications, AuthenticationApdus, 1},
    {"devauth-100/beside", AuthenticationsBeside, AuthenticationApdusBeside, 1},
};

const bool registered = [] {
    RegisterTokenPaths(kPaths, sizeof kPaths / sizeof kPaths[0], "token challenge", Capture);
    return true;
}();

}  // namespace
}  // namespace bench
