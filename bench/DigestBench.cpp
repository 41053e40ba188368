// SM3 of the token library and the client codec beside OpenSSL's EVP SM3, one digest per iteration.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/Oracle.h"
#include "bench/RatioReporter.h"
#include "clientapi/codec/Sm3.h"
#include "skf/crypto/sm3.h"

namespace bench {
namespace {

using DigestFn = void (*)(const Bytes& in, uint8_t out[32]);

void TokenDigest(const Bytes& in, uint8_t out[32]) {
    skf::sm3_context ctx;
    skf::sm3_init(&ctx);
    // The length narrows to a signed 32-bit value; the largest size used here, 16 MiB or
    // 16,777,216 bytes, fits.
    skf::sm3_update(&ctx, in.data(), static_cast<int32_t>(in.size()));
    skf::sm3_finish(&ctx, out);
}

void CodecDigest(const Bytes& in, uint8_t out[32]) {
    SM3Context ctx;
    Sm3Init(&ctx);
    Sm3Update(&ctx, in.data(), static_cast<int>(in.size()));
    Sm3Final(&ctx, out);
}

void OpensslDigest(const Bytes& in, uint8_t out[32]) {
    // Made once per thread and reused, so no digest after the first pays for the allocation;
    // EVP_DigestInit_ex starts the context afresh each time.
    static thread_local EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int n = 0;
    EVP_DigestInit_ex(ctx, OsslSm3(), nullptr);
    EVP_DigestUpdate(ctx, in.data(), in.size());
    EVP_DigestFinal_ex(ctx, out, &n);
}

struct Implementation {
    const char* name;
    DigestFn digest;
};

const Implementation kImplementations[] = {
    {"token", TokenDigest},
    {"codec", CodecDigest},
    {"openssl", OpensslDigest},
};

// Each size goes in decimal into the benchmark name: 64 * 1024 gives sm3/token/65536, as
// AllFigures lists it, so a change here must be made there too.
const size_t kSizes[] = {64, 1024, 64 * 1024, 16 * 1024 * 1024};

void Run(benchmark::State& state, DigestFn digest, size_t size, const std::string& name) {
    Bytes in = RandomBytes(size);
    std::string why;
    // Checked on its own input: the digest must equal OpenSSL's, including a digest of 0 and 3 bytes.
    auto check = [&](std::string* reason) {
        // SM3 pads with one 0x80 byte and an 8-byte length: 55 + 9 = 64 still fills one block, 56
        // spills into a second, and 64 adds a whole block of padding. No length exceeds the input,
        // whose smallest size is 64.
        for (size_t len : {size_t(0), size_t(3), size_t(55), size_t(56), size_t(64), size})
        {
            Bytes part(in.begin(), in.begin() + static_cast<long>(len));
            uint8_t out[32];
            digest(part, out);
            if (Bytes(out, out + 32) != OsslDigest(part)) {
                *reason = "digest of " + std::to_string(len) + " bytes differs from OpenSSL";
                return false;
            }
        }
        return true;
    };
    if (!CheckedOnce(name, check, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    uint8_t out[32];
    for (auto _ : state) {
        digest(in, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    state.counters[kPayloadCounter] = static_cast<double>(size);
}

// Runs during static initialisation, so the 4 x 3 = 12 benchmarks are registered without a call
// from elsewhere; the bool only gives the lambda something to initialise.
const bool registered = [] {
    for (size_t size : kSizes)
        for (const Implementation& impl : kImplementations) {
            std::string name = std::string("sm3/") + impl.name + "/" + std::to_string(size);
            benchmark::RegisterBenchmark(name.c_str(), Run, impl.digest, size, name);
        }
    return true;
}();

}  // namespace
}  // namespace bench
