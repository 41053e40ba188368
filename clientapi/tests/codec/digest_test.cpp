/*
 * Checks MD5, SHA-1 and SM3 code against fixed digests and against OpenSSL, then checks what the
 * calls leave in their contexts. The three Pieces functions share one signature, so tables of
 * DigestFn pointers can run the same steps on each algorithm: init, one or more updates, final,
 * then hex text for comparison. Pattern supplies the message and OpenSslDigest the expected value
 * when there is no fixed digest. The last test covers the one-call MD5 function, which writes raw
 * and text forms into one buffer.
 */
#include "clientapi/codec/Md5.h"
#include "clientapi/codec/Sha1.h"
#include "clientapi/codec/Sm3.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Hex(const BYTE* p, size_t n)
{
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kHex[p[i] >> 4]);
        s.push_back(kHex[p[i] & 15]);
    }
    return s;
}

// Byte i is i * 131 + 7 cut to eight bits, so the run starts 7, 138, 13. As 131 is odd, values
// repeat only after 256 bytes, and a block taken from a wrong nearby offset changes the digest.
std::vector<BYTE> Pattern(size_t n)
{
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<BYTE>(i * 131 + 7);
    return v;
}

std::string OpenSslDigest(const char* name, const std::vector<BYTE>& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD* md_alg = EVP_MD_fetch(nullptr, name, nullptr);
    EXPECT_NE(md_alg, nullptr);
    EVP_Digest(data.data(), data.size(), md, &len, md_alg, nullptr);
    EVP_MD_free(md_alg);
    // EVP_Digest sets len, so one buffer of the largest size serves digests of 16, 20 and 32
    // bytes.
    return Hex(md, len);
}

// Digests data fed in pieces split at the given cut points.
using DigestFn = std::string (*)(const std::vector<BYTE>&, const std::vector<size_t>&);

// Cuts are offsets from the start of the data, not piece lengths. They must ascend and stay within
// data.size(), or the unsigned subtraction wraps. For 130 bytes and cuts {55, 64} the updates get
// 55, 9 and 66 bytes.
std::string Md5Pieces(const std::vector<BYTE>& data, const std::vector<size_t>& cuts)
{
    MD5Context ctx;
    Md5Init(&ctx);
    size_t at = 0;
    for (size_t cut : cuts) {
        Md5Update(&ctx, data.data() + at, static_cast<unsigned>(cut - at));
        at = cut;
    }
    // Runs even when nothing is left, so an empty message or a cut at the very end also exercises
    // an update of length 0.
    Md5Update(&ctx, data.data() + at, static_cast<unsigned>(data.size() - at));
    BYTE out[16];
    Md5Final(out, &ctx);
    return Hex(out, 16);
}

std::string Sha1Pieces(const std::vector<BYTE>& data, const std::vector<size_t>& cuts)
{
    SHA1Context ctx;
    Sha1Init(&ctx);
    size_t at = 0;
    for (size_t cut : cuts) {
        Sha1Update(&ctx, data.data() + at, static_cast<unsigned>(cut - at));
        at = cut;
    }
    Sha1Update(&ctx, data.data() + at, static_cast<unsigned>(data.size() - at));
    Sha1Final(&ctx);
    // Sha1Final has no output argument; the digest is read from the context itself.
    return Hex(ctx.buffer, 20);
}

std::string Sm3Pieces(const std::vector<BYTE>& data, const std::vector<size_t>& cuts)
{
    SM3Context ctx;
    Sm3Init(&ctx);
    size_t at = 0;
    for (size_t cut : cuts) {
        Sm3Update(&ctx, data.data() + at, static_cast<int>(cut - at));
        at = cut;
    }
    Sm3Update(&ctx, data.data() + at, static_cast<int>(data.size() - at));
    BYTE out[32];
    // The argument order is the reverse of Md5Final: context first, then output.
    Sm3Final(&ctx, out);
    return Hex(out, 32);
}

std::vector<BYTE> Bytes(const std::string& s)
{
    return std::vector<BYTE>(s.begin(), s.end());
}

TEST(Digests, StandardVectors)
{
    struct Row {
        DigestFn fn;
        std::string message;
        const char* digest;
    } rows[] = {
        {Md5Pieces, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {Md5Pieces, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {Md5Pieces, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {Sha1Pieces, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {Sha1Pieces, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {Sha1Pieces, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {Sm3Pieces, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {Sm3Pieces, "abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
         "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
        {Sm3Pieces, "", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ(r.fn(Bytes(r.message), {}), r.digest);
    }
}

TEST(Digests, AgreeWithOpenSslAcrossPaddingBoundaries)
{
    struct Algo {
        DigestFn fn;
        const char* name;
    } algos[] = {{Md5Pieces, "MD5"}, {Sha1Pieces, "SHA1"}, {Sm3Pieces, "SM3"}};
    for (const Algo& a : algos) {
        // Blocks are 64 bytes, and padding needs one marker byte plus an 8-byte length. So 55
        // bytes still fit one block (55 + 1 + 8 = 64), while 56 force a second; 119 and 120 repeat
        // this one block later.
        for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4099}) {
            SCOPED_TRACE(std::string(a.name) + " " + std::to_string(n));
            std::vector<BYTE> data = Pattern(n);
            std::string want = OpenSslDigest(a.name, data);
            EXPECT_EQ(a.fn(data, {}), want);
            std::vector<size_t> bytewise;
            // Above 129 bytes the list stays empty, which keeps the run short and feeds the
            // message whole.
            for (size_t i = 1; i < n && n <= 129; ++i)
                bytewise.push_back(i);
            EXPECT_EQ(a.fn(data, bytewise), want);
            std::vector<size_t> splits;
            for (size_t cut : {55, 56, 63, 64, 65})
                if (cut < n && (splits.empty() || cut > splits.back()))
                    splits.push_back(cut);
            EXPECT_EQ(a.fn(data, splits), want);
            for (size_t cut : {55, 56, 63, 64, 65}) {
                // Unlike the list above, this allows cut == n: the whole message in one update,
                // then an empty one.
                if (cut <= n) {
                    EXPECT_EQ(a.fn(data, {cut}), want) << "cut " << cut;
                }
            }
        }
    }
}

TEST(Digests, ContextRules)
{
    MD5Context md5;
    Md5Init(&md5);
    Md5Update(&md5, reinterpret_cast<const BYTE*>("abc"), 3);
    BYTE out[16];
    Md5Final(out, &md5);
    MD5Context zero;
    // memset also clears any padding between fields, which memcmp compares too.
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&md5, &zero, sizeof zero), 0);

    SM3Context sm3, before;
    Sm3Init(&sm3);
    Sm3Update(&sm3, reinterpret_cast<const BYTE*>("abc"), 3);
    before = sm3;
    // A length of -1 or 0 must leave the context untouched; had "zzz" been taken in, the digest
    // below would differ.
    Sm3Update(&sm3, reinterpret_cast<const BYTE*>("zzz"), -1);
    Sm3Update(&sm3, reinterpret_cast<const BYTE*>("zzz"), 0);
    EXPECT_EQ(memcmp(&sm3, &before, sizeof sm3), 0);
    BYTE digest[32];
    Sm3Final(&sm3, digest);
    // Sm3Final leaves the context as it was, whereas Md5Final above zeroes its own.
    EXPECT_EQ(memcmp(&sm3, &before, sizeof sm3), 0);
    EXPECT_EQ(Hex(digest, 32), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
}

TEST(Digests, Md5DigestHex)
{
    // The output takes 16 raw bytes plus 33 two-byte characters, 82 in total. The 8 spare bytes
    // keep the 0xCC filler, so an overrun shows at area[82].
    BYTE area[90];
    memset(area, 0xCC, sizeof area);
    Md5DigestHex(reinterpret_cast<const BYTE*>("abc"), 0, area);
    EXPECT_EQ(area[0], 0xCC);
    Md5DigestHex(nullptr, 3, area);
    EXPECT_EQ(area[0], 0xCC);
    Md5DigestHex(reinterpret_cast<const BYTE*>("abc"), 3, area);
    EXPECT_EQ(Hex(area, 16), "900150983cd24fb0d6963f7d28e17f72");
    char16_t text[33];
    // Copied out because area + 16 need not be aligned for char16_t. The 33rd character is the
    // terminator that the string constructor below relies on.
    memcpy(text, area + 16, sizeof text);
    EXPECT_EQ(std::u16string(text), u"900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(area[82], 0xCC);
}

}  // namespace
