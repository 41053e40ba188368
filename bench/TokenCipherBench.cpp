// 1 MiB SKF_Encrypt with an SM4-ECB session key (after its SKF_EncryptInit) through the token library,
// pcscd, vpcd and the simulated token, beside the same APDUs sent with raw SCardTransmit. The output is
// checked against OpenSSL and the APDUs of one operation are taken from the token's log: one
// EncryptInit, the EncryptUpdate chunks, one EncryptFinal.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/Oracle.h"
#include "bench/TokenSetting.h"

extern "C" ULONG SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey);
extern "C" ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
extern "C" ULONG SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen);

namespace bench {
namespace {

constexpr size_t kMessage = 1024 * 1024;

struct CipherState {
    Bytes key = RandomBytes(16);
    Bytes plain = RandomBytes(kMessage);
    Bytes out = Bytes(kMessage + 64);
    HANDLE hKey = nullptr;
    std::vector<Apdu> apdus;  // one operation's APDUs
};

CipherState& State() {
    static CipherState state;
    return state;
}

bool EncryptOnce(size_t* written) {
    CipherState& s = State();
    BLOCKCIPHERPARAM param;
    std::memset(&param, 0, sizeof param);
    ULONG len = static_cast<ULONG>(s.out.size());
    if (SKF_EncryptInit(s.hKey, param) != 0 ||
        SKF_Encrypt(s.hKey, s.plain.data(), static_cast<ULONG>(s.plain.size()), s.out.data(), &len) != 0)
        return false;
    if (written) *written = len;
    return true;
}

size_t Count(const std::vector<Apdu>& apdus, uint8_t ins) {
    size_t n = 0;
    for (const Apdu& apdu : apdus) n += apdu.size() > 1 && apdu[1] == ins;
    return n;
}

bool Capture(std::string* reason) {
    CipherState& s = State();
    TokenSetting& setting = TokenSetting::Get();
    if (SKF_SetSymmKey(setting.dev(), s.key.data(), SGD_SM4_ECB, &s.hKey) != 0) {
        *reason = "SKF_SetSymmKey failed";
        return false;
    }
    setting.TakeLog();
    size_t written = 0;
    if (!EncryptOnce(&written)) {
        *reason = "SKF_EncryptInit or SKF_Encrypt failed";
        return false;
    }
    s.apdus = setting.TakeLog();
    Bytes expected = OsslCipher(false, true, false, s.key, {}, s.plain);
    if (written != expected.size() || !std::equal(expected.begin(), expected.end(), s.out.begin())) {
        *reason = "SKF_Encrypt output differs from OpenSSL";
        return false;
    }
    // EncryptInit (A4), EncryptUpdate (A8) and EncryptFinal (AA), nothing else.
    size_t updates = Count(s.apdus, 0xA8);
    if (Count(s.apdus, 0xA4) != 1 || Count(s.apdus, 0xAA) != 1 || updates + 2 != s.apdus.size()) {
        *reason = "SKF_Encrypt sent an unexpected command sequence of " + std::to_string(s.apdus.size()) + " APDUs";
        return false;
    }
    return true;
}

bool Library() { return EncryptOnce(nullptr); }

bool Raw() { return TokenSetting::Get().Replay(State().apdus); }

size_t Apdus() { return State().apdus.size(); }

const TokenPath kPaths[] = {
    {"encrypt-1mib/skf", Library, Apdus, false, 2},
    {"encrypt-1mib/skf-virtual-pause", Library, Apdus, true, 2},
    {"encrypt-1mib/raw", Raw, Apdus, false, 2},
};

const bool registered = [] {
    RegisterTokenPaths(kPaths, sizeof kPaths / sizeof kPaths[0], "token cipher", Capture);
    return true;
}();

}  // namespace
}  // namespace bench
