// SM4 ECB and CBC, encrypt and decrypt, of the token library and the client codec beside OpenSSL's EVP
// SM4, the three taking turns: 1 MiB per iteration each, fed in 4 KiB updates, key set-up included. The
// codec and OpenSSL pad (PKCS#7); the token library works on whole blocks, so it encrypts the plaintext
// without a padding block and decrypts the padded ciphertext padding included: one block in 65,537 apart.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bench/Oracle.h"
#include "bench/RatioReporter.h"
#include "bench/Turns.h"
#include "clientapi/codec/Sm4.h"
#include "skf/crypto/sm4.h"

namespace bench {
namespace {

constexpr size_t kMessage = 1024 * 1024;
constexpr size_t kUpdate = 4096;

struct Case {
    const char* name;
    bool cbc;
    bool encrypt;
};

const Case kCases[] = {
    {"sm4-ecb-enc", false, true},
    {"sm4-ecb-dec", false, false},
    {"sm4-cbc-enc", true, true},
    {"sm4-cbc-dec", true, false},
};

struct Material {
    Bytes key, iv, plain, padded;  // padded: the plaintext encrypted with PKCS#7 padding
};

// Streams in through the implementation; returns the bytes written to out (sized in + 64).
using CipherFn = size_t (*)(const Case& c, const Material& m, const Bytes& in, Bytes& out);

size_t TokenCipher(const Case& c, const Material& m, const Bytes& in, Bytes& out) {
    skf::sm4_context ctx;
    if (c.encrypt)
        skf::sm4_setkey_enc(&ctx, m.key.data());
    else
        skf::sm4_setkey_dec(&ctx, m.key.data());
    uint8_t chain[16];
    std::memcpy(chain, m.iv.data(), 16);
    for (size_t off = 0; off < in.size(); off += kUpdate) {
        size_t blocks = std::min(kUpdate, in.size() - off) / 16;
        if (!c.cbc)
            skf::sm4_ecb_blocks(&ctx, in.data() + off, out.data() + off, blocks);
        else if (c.encrypt)
            skf::sm4_cbc_encrypt(&ctx, chain, in.data() + off, out.data() + off, blocks);
        else
            skf::sm4_cbc_decrypt(&ctx, chain, in.data() + off, out.data() + off, blocks);
    }
    return in.size() & ~size_t(15);
}

size_t CodecCipher(const Case& c, const Material& m, const Bytes& in, Bytes& out) {
    SM4Context ctx;
    BYTE chain[16];
    std::memcpy(chain, m.iv.data(), 16);
    int rc = c.cbc ? (c.encrypt ? Sm4CbcEncryptInit(&ctx, m.key.data()) : Sm4CbcDecryptInit(&ctx, m.key.data()))
                   : (c.encrypt ? Sm4EcbEncryptInit(&ctx, m.key.data()) : Sm4EcbDecryptInit(&ctx, m.key.data()));
    size_t written = 0;
    for (size_t off = 0; rc == 0 && off < in.size(); off += kUpdate) {
        int n = static_cast<int>(std::min(kUpdate, in.size() - off));
        int len = static_cast<int>(out.size() - written);
        const BYTE* src = in.data() + off;
        BYTE* dst = out.data() + written;
        if (c.encrypt)
            rc = c.cbc ? Sm4CbcUpdate(&ctx, chain, src, n, dst, &len) : Sm4EcbUpdate(&ctx, src, n, dst, &len);
        else
            rc = c.cbc ? Sm4CbcDecryptUpdate(&ctx, chain, src, n, dst, &len) : Sm4EcbDecryptUpdate(&ctx, src, n, dst, &len);
        written += static_cast<size_t>(len);
    }
    int len = static_cast<int>(out.size() - written);
    if (rc == 0) {
        BYTE* dst = out.data() + written;
        if (c.encrypt)
            rc = c.cbc ? Sm4CbcEncryptFinal(&ctx, chain, dst, &len) : Sm4EcbEncryptFinal(&ctx, dst, &len);
        else
            rc = c.cbc ? Sm4CbcDecryptFinal(&ctx, dst, &len) : Sm4EcbDecryptFinal(&ctx, dst, &len);
    }
    return rc == 0 ? written + static_cast<size_t>(len) : 0;
}

size_t OpensslCipher(const Case& c, const Material& m, const Bytes& in, Bytes& out) {
    static thread_local EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (EVP_CipherInit_ex2(ctx, OsslSm4(c.cbc), m.key.data(), c.cbc ? m.iv.data() : nullptr, c.encrypt ? 1 : 0,
                           nullptr) != 1)
        return 0;
    size_t written = 0;
    for (size_t off = 0; off < in.size(); off += kUpdate) {
        int len = 0;
        if (EVP_CipherUpdate(ctx, out.data() + written, &len, in.data() + off,
                             static_cast<int>(std::min(kUpdate, in.size() - off))) != 1)
            return 0;
        written += static_cast<size_t>(len);
    }
    int len = 0;
    if (EVP_CipherFinal_ex(ctx, out.data() + written, &len) != 1) return 0;
    return written + static_cast<size_t>(len);
}

struct Implementation {
    const char* name;
    CipherFn cipher;
    bool pads;
};

const Implementation kImplementations[] = {
    {"token", TokenCipher, false},
    {"codec", CodecCipher, true},
    {"openssl", OpensslCipher, true},
};

const Material& SharedMaterial(bool cbc) {
    static Material ecb, cbcMaterial;
    Material& m = cbc ? cbcMaterial : ecb;
    if (m.key.empty()) {
        m.key = RandomBytes(16);
        m.iv = RandomBytes(16);
        m.plain = RandomBytes(kMessage);
        m.padded = OsslCipher(cbc, true, true, m.key, m.iv, m.plain);
    }
    return m;
}

constexpr size_t kSides = sizeof kImplementations / sizeof kImplementations[0];

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool Matches(const Case& c, const Material& m, const Bytes& in, const Implementation& impl, std::string* reason) {
    Bytes out(in.size() + 64);
    const size_t n = impl.cipher(c, m, in, out);
    const Bytes expected = OsslCipher(c.cbc, c.encrypt, impl.pads, m.key, m.iv, in);
    if (n == expected.size() && std::equal(expected.begin(), expected.end(), out.begin())) return true;
    *reason = std::string(impl.name) + ": output differs from OpenSSL";
    return false;
}

// One benchmark a case: each iteration runs the message through every implementation, in turns, each on
// the thread's CPU clock. All of
// them see the same state of the machine within milliseconds, so their ratio holds where separate
// benchmarks, minutes apart among the token paths, moved with the machine. Each side's CPU seconds per
// iteration is a counter named after it.
void Run(benchmark::State& state, const Case& c, const std::string& name) {
    const Material& m = SharedMaterial(c.cbc);
    const Bytes& in = c.encrypt ? m.plain : m.padded;
    std::string why;
    auto check = [&](std::string* reason) {
        for (const Implementation& impl : kImplementations)
            if (!Matches(c, m, in, impl, reason)) return false;
        return true;
    };
    if (!CheckedOnce(name, check, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    Turns turns(name, kSides);
    Bytes out(in.size() + 64);
    double seconds[kSides] = {};
    for (auto _ : state) {
        for (size_t k = 0; k < kSides; ++k) {
            const size_t side = turns.Next();
            const double start = ThreadCpuSeconds();
            benchmark::DoNotOptimize(kImplementations[side].cipher(c, m, in, out));
            benchmark::ClobberMemory();
            seconds[side] += ThreadCpuSeconds() - start;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    for (size_t side = 0; side < kSides; ++side)
        state.counters[kImplementations[side].name] = seconds[side] / iterations;
    state.counters[kPayloadCounter] = static_cast<double>(kMessage);
}

const bool registered = [] {
    for (const Case& c : kCases) {
        std::string name = std::string(c.name) + "/interleaved";
        benchmark::RegisterBenchmark(name.c_str(), Run, c, name);
    }
    return true;
}();

}  // namespace
}  // namespace bench
