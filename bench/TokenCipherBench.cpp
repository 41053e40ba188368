// SKF_Encrypt of 1 KiB, 64 KiB, 1 MiB and 8 MiB with an SM4-ECB session key (after its SKF_EncryptInit)
// through the token library, pcscd, vpcd and the simulated token, beside the same APDUs sent with raw
// SCardTransmit. Before timing, the output is checked against OpenSSL and the APDUs of one operation,
// taken from the token's log, must be one EncryptInit, one EncryptUpdate per 1 KiB of the message
// carrying that part of it, and one EncryptFinal. The interleaved benchmark alternates operation by
// operation between the library and the paced replay of its APDUs, which also takes the pauses the two
// calls take with their export lock, at the same places.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "bench/Oracle.h"
#include "bench/TokenSetting.h"

extern "C" ULONG SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey);
extern "C" ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
extern "C" ULONG SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen);

namespace bench {
namespace {

constexpr size_t kChunk = 1024;
constexpr uint8_t kEncryptInit = 0xA4;
constexpr uint8_t kEncryptUpdate = 0xA8;
constexpr uint8_t kEncryptFinal = 0xAA;
constexpr size_t kLeBytes = 2;  // extended case 4: the data field ends two bytes before the APDU

struct CipherState {
    explicit CipherState(size_t size) : plain(RandomBytes(size)), out(size + 64) {}
    Bytes key = RandomBytes(16);
    Bytes plain;
    Bytes out;
    HANDLE hKey = nullptr;
    Exchange call;  // one operation's APDUs and pauses
};

template <size_t kSize>
CipherState& State() {
    static CipherState state(kSize);
    return state;
}

bool EncryptOnce(CipherState& s, size_t* written) {
    BLOCKCIPHERPARAM param;
    std::memset(&param, 0, sizeof param);
    ULONG len = static_cast<ULONG>(s.out.size());
    if (SKF_EncryptInit(s.hKey, param) != 0 ||
        SKF_Encrypt(s.hKey, s.plain.data(), static_cast<ULONG>(s.plain.size()), s.out.data(), &len) != 0)
        return false;
    if (written) *written = len;
    return true;
}

bool Is(const Apdu& apdu, uint8_t ins) { return apdu.size() > 1 && apdu[1] == ins; }

// One EncryptInit, then one EncryptUpdate per chunk whose data field ends with that chunk of the
// message, then one EncryptFinal: the APDUs that the library and the raw replay both send.
bool SequenceIsExact(const CipherState& s, std::string* reason) {
    const size_t updates = s.plain.size() / kChunk;
    if (s.call.apdus.size() != updates + 2 || !Is(s.call.apdus.front(), kEncryptInit) || !Is(s.call.apdus.back(), kEncryptFinal)) {
        *reason = "SKF_Encrypt sent " + std::to_string(s.call.apdus.size()) + " APDUs, not EncryptInit, " +
                  std::to_string(updates) + " EncryptUpdate and EncryptFinal";
        return false;
    }
    for (size_t i = 0; i < updates; ++i) {
        const Apdu& apdu = s.call.apdus[i + 1];
        const auto chunk = s.plain.begin() + static_cast<std::ptrdiff_t>(i * kChunk);
        if (!Is(apdu, kEncryptUpdate) || apdu.size() < kChunk + kLeBytes + 7 ||
            !std::equal(chunk, chunk + kChunk, apdu.end() - kLeBytes - kChunk)) {
            *reason = "EncryptUpdate " + std::to_string(i + 1) + " does not carry its 1 KiB of the message";
            return false;
        }
    }
    return true;
}

template <size_t kSize>
bool Capture(std::string* reason) {
    CipherState& s = State<kSize>();
    TokenSetting& setting = TokenSetting::Get();
    if (SKF_SetSymmKey(setting.dev(), s.key.data(), SGD_SM4_ECB, &s.hKey) != 0) {
        *reason = "SKF_SetSymmKey failed";
        return false;
    }
    size_t written = 0;
    bool ok = false;
    s.call = setting.Record([&] { return EncryptOnce(s, &written); }, &ok);
    if (!ok) {
        *reason = "SKF_EncryptInit or SKF_Encrypt failed";
        return false;
    }
    Bytes expected = OsslCipher(false, true, false, s.key, {}, s.plain);
    if (written != expected.size() || !std::equal(expected.begin(), expected.end(), s.out.begin())) {
        *reason = "SKF_Encrypt output differs from OpenSSL";
        return false;
    }
    return SequenceIsExact(s, reason);
}

template <size_t kSize>
bool Library() {
    return EncryptOnce(State<kSize>(), nullptr);
}

template <size_t kSize>
bool Raw() {
    return TokenSetting::Get().Replay(State<kSize>().call.apdus);
}

template <size_t kSize>
bool RawPaced() {
    return TokenSetting::Get().ReplayPaced(State<kSize>().call);
}

template <size_t kSize>
size_t Apdus() {
    return State<kSize>().call.apdus.size();
}

// Short messages run several batches a repetition, about 64 KiB or more of data in all.
template <size_t kSize>
void Register(const char* skf, const char* raw, const char* interleaved) {
    constexpr int kIterations = kSize >= 64 * 1024 ? 1 : static_cast<int>(64 * 1024 / kSize);
    static const TokenPath paths[] = {
        {skf, Library<kSize>, Apdus<kSize>, kIterations},
        {raw, Raw<kSize>, Apdus<kSize>, kIterations},
    };
    const std::string check = "token cipher " + std::to_string(kSize);
    RegisterTokenPaths(paths, 2, check, Capture<kSize>);
    RegisterInterleavedPath({interleaved, Library<kSize>, RawPaced<kSize>, Apdus<kSize>, 1, kIterations}, check,
                            Capture<kSize>);
}

const bool registered = [] {
    Register<1024>("encrypt-1kib/skf", "encrypt-1kib/raw", "encrypt-1kib/interleaved");
    Register<64 * 1024>("encrypt-64kib/skf", "encrypt-64kib/raw", "encrypt-64kib/interleaved");
    Register<1024 * 1024>("encrypt-1mib/skf", "encrypt-1mib/raw", "encrypt-1mib/interleaved");
    Register<8 * 1024 * 1024>("encrypt-8mib/skf", "encrypt-8mib/raw", "encrypt-8mib/interleaved");
    return true;
}();

}  // namespace
}  // namespace bench
