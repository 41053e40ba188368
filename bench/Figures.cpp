#include "bench/Figure.h"

#include "hostcrypto/cpu_path.h"

namespace bench {

namespace {
constexpr bool kLessPauses = true;
// The own-cost figures time library and paced replay call by call in one benchmark, so both sides see
// the same machine state. Six runs on the idle machine (11 repetitions each, 2026-12-15) put the
// medians of the short calls at 1.04x-1.08x (1,000 SKF_GenRandom) and 1.06x-1.11x (1 KiB SKF_Encrypt):
// they move by up to 5 % between runs, where two separate benchmarks moved by up to 14 %.
constexpr double kShortCallDrift = 0.08;
// Longer messages run one pair a repetition, and the time of one exchange of 64 KiB or more varies by
// more than the pauses: the same six runs put their medians at 0.94x-1.17x (64 KiB), 0.89x-1.13x
// (1 MiB) and 0.90x-1.04x (8 MiB), moves of up to 24 %, 27 % and 16 %.
constexpr double kLongMessageDrift = 0.30;
// SM4 times the token library, the client codec and OpenSSL in turn within one benchmark, on the thread's
// CPU clock. Thirteen runs on the idle machine (2026-12-15) put the medians of CBC encryption at
// 1.33x-1.40x and of the other modes at 19.9x-21.0x: moves of up to 5.3 % (separate benchmarks moved by up
// to 13 %).
constexpr double kCipherDrift = 0.06;

// SM4 whose blocks are independent runs on the vector units where the processor has AES-NI or GFNI
// (every path from AES-NI with AVX2 on); the table kernels only have to keep up with OpenSSL.
double VectorSm4Target() {
    return hostcrypto::active_cpu_path() >= hostcrypto::cpu_path::aesni_avx2 ? 6.0 : 1.0;
}
constexpr double kCbcEncryptTarget = 1.3;
}  // namespace

const std::vector<Figure>& AllFigures() {
    static const std::vector<Figure> figures = {
        {"SM3 64 B, token library", "sm3/token/64", "sm3/openssl/64", Goal::AtLeast, 0, Clock::Cpu},
        {"SM3 1 KiB, token library", "sm3/token/1024", "sm3/openssl/1024", Goal::AtLeast, 0, Clock::Cpu},
        {"SM3 64 KiB, token library", "sm3/token/65536", "sm3/openssl/65536", Goal::AtLeast, 1.0, Clock::Cpu},
        {"SM3 16 MiB, token library", "sm3/token/16777216", "sm3/openssl/16777216", Goal::AtLeast, 1.0, Clock::Cpu},
        {"SM3 64 B, client codec", "sm3/codec/64", "sm3/openssl/64", Goal::AtLeast, 0, Clock::Cpu},
        {"SM3 1 KiB, client codec", "sm3/codec/1024", "sm3/openssl/1024", Goal::AtLeast, 0, Clock::Cpu},
        {"SM3 64 KiB, client codec", "sm3/codec/65536", "sm3/openssl/65536", Goal::AtLeast, 1.0, Clock::Cpu},
        {"SM3 16 MiB, client codec", "sm3/codec/16777216", "sm3/openssl/16777216", Goal::AtLeast, 1.0, Clock::Cpu},
        {"SM4-ECB encrypt, token library", "sm4-ecb-enc/interleaved#token",
         "sm4-ecb-enc/interleaved#openssl", Goal::AtLeast, VectorSm4Target(), Clock::Cpu, false, kCipherDrift},
        {"SM4-ECB decrypt, token library", "sm4-ecb-dec/interleaved#token",
         "sm4-ecb-dec/interleaved#openssl", Goal::AtLeast, VectorSm4Target(), Clock::Cpu, false, kCipherDrift},
        {"SM4-CBC encrypt, token library", "sm4-cbc-enc/interleaved#token",
         "sm4-cbc-enc/interleaved#openssl", Goal::AtLeast, kCbcEncryptTarget, Clock::Cpu, false, kCipherDrift},
        {"SM4-CBC decrypt, token library", "sm4-cbc-dec/interleaved#token",
         "sm4-cbc-dec/interleaved#openssl", Goal::AtLeast, VectorSm4Target(), Clock::Cpu, false, kCipherDrift},
        {"SM4-ECB encrypt, client codec", "sm4-ecb-enc/interleaved#codec",
         "sm4-ecb-enc/interleaved#openssl", Goal::AtLeast, VectorSm4Target(), Clock::Cpu, false, kCipherDrift},
        {"SM4-ECB decrypt, client codec", "sm4-ecb-dec/interleaved#codec",
         "sm4-ecb-dec/interleaved#openssl", Goal::AtLeast, VectorSm4Target(), Clock::Cpu, false, kCipherDrift},
        {"SM4-CBC encrypt, client codec", "sm4-cbc-enc/interleaved#codec",
         "sm4-cbc-enc/interleaved#openssl", Goal::AtLeast, kCbcEncryptTarget, Clock::Cpu, false, kCipherDrift},
        {"SM4-CBC decrypt, client codec", "sm4-cbc-dec/interleaved#codec",
         "sm4-cbc-dec/interleaved#openssl", Goal::AtLeast, VectorSm4Target(), Clock::Cpu, false, kCipherDrift},
        // The library as shipped, with the 5 ms pause of each export lock, and its own cost: the library
        // and the raw APDUs replayed with the same pauses at the same places, alternated call by call,
        // each less the real time it spent in those pauses, measured while they run.
        {"1 KiB SKF_Encrypt vs raw SCardTransmit", "encrypt-1kib/skf", "encrypt-1kib/raw", Goal::AtMost, 0,
         Clock::Wall},
        {"  the same, its own cost (no pauses)", "encrypt-1kib/interleaved#project",
         "encrypt-1kib/interleaved#peer", Goal::AtMost, 1.1, Clock::Wall, kLessPauses, kShortCallDrift},
        {"64 KiB SKF_Encrypt vs raw SCardTransmit", "encrypt-64kib/skf", "encrypt-64kib/raw", Goal::AtMost, 0,
         Clock::Wall},
        {"  the same, its own cost (no pauses)", "encrypt-64kib/interleaved#project",
         "encrypt-64kib/interleaved#peer", Goal::AtMost, 1.1, Clock::Wall, kLessPauses, kLongMessageDrift},
        {"1 MiB SKF_Encrypt vs raw SCardTransmit", "encrypt-1mib/skf", "encrypt-1mib/raw", Goal::AtMost, 1.1,
         Clock::Wall},
        {"  the same, its own cost (no pauses)", "encrypt-1mib/interleaved#project",
         "encrypt-1mib/interleaved#peer", Goal::AtMost, 1.1, Clock::Wall, kLessPauses, kLongMessageDrift},
        {"8 MiB SKF_Encrypt vs raw SCardTransmit", "encrypt-8mib/skf", "encrypt-8mib/raw", Goal::AtMost, 1.1,
         Clock::Wall},
        {"  the same, its own cost (no pauses)", "encrypt-8mib/interleaved#project",
         "encrypt-8mib/interleaved#peer", Goal::AtMost, 1.1, Clock::Wall, kLessPauses, kLongMessageDrift},
        {"1,000 SKF_GenRandom vs raw SCardTransmit", "random-1000/skf", "random-1000/raw", Goal::AtMost, 1.1,
         Clock::Wall},
        {"  the same, its own cost (no pauses)", "random-1000/interleaved#project",
         "random-1000/interleaved#peer", Goal::AtMost, 1.1, Clock::Wall, kLessPauses, kShortCallDrift},
        // A challenge of 8 bytes keeps the card's transaction for the handle's next call: the card's
        // transaction is begun again every 50 ms of calls. Device authentication beside two processes
        // asking for challenges waits for their kept transactions.
        {"1,000 SKF_GenRandom of 8 bytes vs raw SCardTransmit", "challenge-1000/skf", "challenge-1000/raw",
         Goal::AtMost, 0, Clock::Wall},
        {"100 device authentications beside 2 SKF_GenRandom loops vs alone", "devauth-100/beside",
         "devauth-100/alone", Goal::AtMost, 0, Clock::Wall},
        // A local PC/SC call: the platform's dispatch costs a few times pcsclite's own look-up.
        {"SCardIsValidContext, platform vs pcsclite", "pcsc-is-valid/interleaved#platform",
         "pcsc-is-valid/interleaved#pcsclite", Goal::AtMost, 5.0, Clock::Cpu},
        // The PKCS#11 module beside SoftHSMv2 and beside the raw APDUs of its token paths.
        {"C_FindObjects, 1,000 session objects vs SoftHSMv2", "p11-find-1000/module", "p11-find-1000/softhsm",
         Goal::AtLeast, 1.0, Clock::Wall},
        {"1 MiB host DES3-CBC C_Encrypt vs SoftHSMv2", "p11-des3-cbc-1mib/module", "p11-des3-cbc-1mib/softhsm",
         Goal::AtLeast, 1.0, Clock::Wall},
        {"C_Sign SHA256-RSA-PKCS vs raw SCardTransmit", "p11-sign-sha256-rsa/module", "p11-sign-sha256-rsa/raw",
         Goal::AtMost, 1.1, Clock::Wall},
        {"  SoftHSMv2's C_Sign, for reference", "p11-sign-sha256-rsa/module", "p11-sign-sha256-rsa/softhsm",
         Goal::AtMost, 0, Clock::Wall},
        {"1 MiB token AES-CBC C_Encrypt vs raw SCardTransmit", "p11-aes-cbc-1mib/module", "p11-aes-cbc-1mib/raw",
         Goal::AtMost, 1.1, Clock::Wall},
        // A user's one-shot runs of pkcs11-tool, module and SoftHSMv2 taking turns run by run.
        {"pkcs11-tool -L vs SoftHSMv2", "p11-tool-list/interleaved#project", "p11-tool-list/interleaved#peer",
         Goal::AtMost, 2.0, Clock::Wall},
        {"pkcs11-tool --login --list-objects vs SoftHSMv2", "p11-tool-objects/interleaved#project",
         "p11-tool-objects/interleaved#peer", Goal::AtMost, 0, Clock::Wall},
        {"pkcs11-tool --login --sign vs SoftHSMv2", "p11-tool-sign/interleaved#project",
         "p11-tool-sign/interleaved#peer", Goal::AtMost, 2.0, Clock::Wall},
        {"1,000 sign requests, pooled vs one-shot", "sign-1000/pooled", "sign-1000/one-shot", Goal::AtLeast, 3.0,
         Clock::Wall},
        // Reading is linear when four times the reply takes about four times as long (quadratic: 16x).
        {"64 MiB reply vs 16 MiB reply, pooled", "reply-64mib/pooled", "reply-16mib/pooled", Goal::AtMost, 5.0,
         Clock::Wall},
        {"Named mutex take + release vs robust pthread mutex", "named-mutex/platform", "named-mutex/pthread",
         Goal::AtMost, 6.0, Clock::Cpu},
        // Every user's mutex keeps its lock in the kernel: system calls on each take and release.
        {"  the same, a null-DACL mutex", "named-mutex/platform-null-dacl", "named-mutex/pthread", Goal::AtMost, 0,
         Clock::Cpu},
        // Another process's 20,000 byte locks on the file of its lock: the kernel looks through them.
        {"  null-DACL, beside 20,000 byte locks", "named-mutex/null-dacl-beside-byte-locks",
         "named-mutex/platform-null-dacl", Goal::AtMost, 0, Clock::Cpu},
    };
    return figures;
}

}  // namespace bench
