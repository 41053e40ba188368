/*
 * Checks the SM4 cipher in ECB and CBC modes against OpenSSL, then its byte counts, padding and
 * error results. OpenSsl and Stream are the two sides of the comparison: one passes the whole
 * message to OpenSSL, the other sends it through init, repeated updates and a final call of the
 * code under test, both with kKey and kIv. A context carries partial blocks from one update to the
 * next. Decryption also holds back a complete block, since only the final call can tell that it is
 * the last one and carries the padding.
 */
#include "clientapi/codec/Sm4.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

const BYTE kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                       0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const BYTE kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Starts 3, 32, 61 and repeats only after 256 bytes, so neighbouring 16-byte blocks differ and a
// swapped or repeated block is noticed.
Bytes Pattern(size_t n)
{
    Bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<BYTE>(i * 29 + 3);
    return v;
}

// With padding off, the input length must be a multiple of 16. With it on, 20 bytes become 32, and
// a full block gains another whole block.
Bytes OpenSsl(bool cbc, bool encrypt, const Bytes& in, bool padding = true)
{
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, cbc ? "SM4-CBC" : "SM4-ECB", nullptr);
    EXPECT_NE(c, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // ECB ignores the IV, so one call serves both modes.
    EVP_CipherInit_ex(ctx, c, nullptr, kKey, kIv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    Bytes out(in.size() + 32);
    int n1 = 0, n2 = 0;
    EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n1, &n2);
    out.resize(static_cast<size_t>(n1 + n2));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    return out;
}

// Streams data through our cipher in pieces of the given sizes (cycled).
Bytes Stream(bool cbc, bool encrypt, const Bytes& in, const std::vector<int>& pieces, int* finalResult = nullptr)
{
    SM4Context ctx;
    BYTE iv[16];
    // The CBC calls take the IV as a writable array, so each run works on its own copy and kIv
    // stays intact.
    memcpy(iv, kIv, 16);
    if (encrypt)
        EXPECT_EQ(cbc ? Sm4CbcEncryptInit(&ctx, kKey) : Sm4EcbEncryptInit(&ctx, kKey), 0);
    else
        EXPECT_EQ(cbc ? Sm4CbcDecryptInit(&ctx, kKey) : Sm4EcbDecryptInit(&ctx, kKey), 0);
    Bytes out;
    size_t at = 0;
    size_t p = 0;
    while (at < in.size()) {
        // Sizes are used in turn and the last is clipped to what remains: {3, 5, 8} over 20 bytes
        // gives 3, 5, 8, 3, 1.
        int len = std::min<int>(pieces[p++ % pieces.size()], static_cast<int>(in.size() - at));
        // ErrorResults shows that encryption wants len + 16 bytes of room and decryption len + 32;
        // this covers both.
        Bytes buf(static_cast<size_t>(len) + 32);
        int cap = static_cast<int>(buf.size());
        int r;
        if (encrypt)
            r = cbc ? Sm4CbcUpdate(&ctx, iv, in.data() + at, len, buf.data(), &cap)
                    : Sm4EcbUpdate(&ctx, in.data() + at, len, buf.data(), &cap);
        else
            r = cbc ? Sm4CbcDecryptUpdate(&ctx, iv, in.data() + at, len, buf.data(), &cap)
                    : Sm4EcbDecryptUpdate(&ctx, in.data() + at, len, buf.data(), &cap);
        EXPECT_EQ(r, 0);
        // The update has replaced the capacity in cap with the bytes written, which may be 0 while
        // a block is still filling.
        out.insert(out.end(), buf.begin(), buf.begin() + cap);
        at += static_cast<size_t>(len);
    }
    BYTE last[32];
    int cap = 32;
    int r;
    if (encrypt)
        r = cbc ? Sm4CbcEncryptFinal(&ctx, iv, last, &cap) : Sm4EcbEncryptFinal(&ctx, last, &cap);
    else
        r = cbc ? Sm4CbcDecryptFinal(&ctx, last, &cap) : Sm4EcbDecryptFinal(&ctx, last, &cap);
    // A caller that passes finalResult judges the result itself; otherwise a nonzero result fails
    // the test.
    if (finalResult)
        *finalResult = r;
    else
        EXPECT_EQ(r, 0);
    // After a failed final only the output of the updates is returned.
    if (r == 0)
        out.insert(out.end(), last, last + cap);
    return out;
}

TEST(Sm4, StandardExampleBlock)
{
    UINT rk[32];
    Sm4SetKey(rk, kKey);
    BYTE out[16];
    Sm4CryptBlock(rk, kKey, out);
    const BYTE expected[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                               0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
    EXPECT_EQ(memcmp(out, expected, 16), 0);
    SM4Context dec;
    // Encryption and decryption share Sm4CryptBlock; only the round keys differ.
    Sm4SetDecryptKey(&dec, kKey);
    BYTE back[16];
    Sm4CryptBlock(dec.uRoundKeys, out, back);
    EXPECT_EQ(memcmp(back, kKey, 16), 0);
}

TEST(Sm4, StreamingAgreesWithOpenSsl)
{
    // The first size exceeds the longest message, so that run is a single update. {16} stays on
    // block boundaries, and the mixed sizes straddle them.
    const std::vector<std::vector<int>> splits = {{1 << 20}, {1}, {3, 5, 8}, {15, 17}, {16}, {7, 32, 9}};
    for (bool cbc : {false, true}) {
        for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 100, 255, 256, 1000, 4096, 65537}) {
            Bytes plain = Pattern(n);
            Bytes cipher = OpenSsl(cbc, true, plain);
            for (const auto& pieces : splits) {
                // For 65537 bytes this skips {3, 5, 8} and {7, 32, 9}; {1} still runs because it
                // has a single entry.
                if (n > 4096 && pieces.size() > 1 && pieces[0] < 8)
                    continue;
                SCOPED_TRACE((cbc ? "CBC " : "ECB ") + std::to_string(n) + " first piece " + std::to_string(pieces[0]));
                EXPECT_EQ(Stream(cbc, true, plain, pieces), cipher);
                // Decrypts OpenSSL's output, not our own, so matching mistakes in both directions
                // cannot cancel out.
                EXPECT_EQ(Stream(cbc, false, cipher, pieces), plain);
            }
        }
    }
}

TEST(Sm4, UpdateCountsAndHeldBlock)
{
    SM4Context ctx;
    Sm4EcbEncryptInit(&ctx, kKey);
    Bytes plain = Pattern(16);
    BYTE out[64];
    int cap = 64;
    ASSERT_EQ(Sm4EcbUpdate(&ctx, plain.data(), 16, out, &cap), 0);
    EXPECT_EQ(cap, 16);
    // cap is capacity on entry and count on return, so it has to be set again before each call.
    cap = 32;
    ASSERT_EQ(Sm4EcbEncryptFinal(&ctx, out + 16, &cap), 0);
    EXPECT_EQ(cap, 16);
    Bytes whole(out, out + 32);
    EXPECT_EQ(whole, OpenSsl(false, true, plain));
    // The padding block alone is sixteen 0x10 bytes.
    BYTE pad[16];
    Sm4SetDecryptKey(&ctx, kKey);
    // Decrypting the bare block leaves the padding visible. This works since ECB does not chain
    // blocks.
    Sm4CryptBlock(ctx.uRoundKeys, out + 16, pad);
    for (BYTE b : pad)
        EXPECT_EQ(b, 0x10);

    // 3 + 5 + 8 bytes: 0, 0 and 16 written, then one padding block.
    Sm4CbcEncryptInit(&ctx, kKey);
    BYTE iv[16];
    memcpy(iv, kIv, 16);
    int counts[3];
    int offsets[3] = {0, 3, 8};
    int lens[3] = {3, 5, 8};
    for (int i = 0; i < 3; ++i) {
        cap = 64;
        ASSERT_EQ(Sm4CbcUpdate(&ctx, iv, plain.data() + offsets[i], lens[i], out, &cap), 0);
        counts[i] = cap;
    }
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(counts[2], 16);
    cap = 32;
    ASSERT_EQ(Sm4CbcEncryptFinal(&ctx, iv, out + 16, &cap), 0);
    EXPECT_EQ(cap, 16);

    // Decrypting 32 bytes in one update reports 16 and holds one back.
    Bytes cipher = OpenSsl(false, true, Pattern(20));
    ASSERT_EQ(cipher.size(), 32u);
    Sm4EcbDecryptInit(&ctx, kKey);
    cap = 64;
    ASSERT_EQ(Sm4EcbDecryptUpdate(&ctx, cipher.data(), 32, out, &cap), 0);
    EXPECT_EQ(cap, 16);
    EXPECT_EQ(ctx.iHeld, 1);
    cap = 32;
    ASSERT_EQ(Sm4EcbDecryptFinal(&ctx, out + 16, &cap), 0);
    EXPECT_EQ(cap, 4);
    EXPECT_EQ(Bytes(out, out + 20), Pattern(20));
}

TEST(Sm4, NoPaddingAndInPlace)
{
    Bytes plain = Pattern(32);
    Bytes cipher = OpenSsl(false, true, plain, false);
    SM4Context ctx;
    Sm4EcbDecryptInit(&ctx, kKey);
    BYTE out[64];
    int cap = 64;
    ASSERT_EQ(Sm4EcbDecryptUpdate(&ctx, cipher.data(), 32, out, &cap), 0);
    // Makes the final call return the held block whole. With padding on, its last byte, 31 * 29 +
    // 3 = 902 cut to 134, would be read as a pad length and refused.
    ctx.iNoPadding = 1;
    int last = 32;
    ASSERT_EQ(Sm4EcbDecryptFinal(&ctx, out + cap, &last), 0);
    EXPECT_EQ(last, 16);
    EXPECT_EQ(Bytes(out, out + 32), plain);

    // CBC over one buffer equals CBC over two.
    Bytes data = Pattern(80);
    Bytes separate(80);
    SM4Context c1;
    Sm4CbcEncryptInit(&c1, kKey);
    BYTE iv1[16], iv2[16];
    memcpy(iv1, kIv, 16);
    memcpy(iv2, kIv, 16);
    Sm4CbcBlocks(&c1, iv1, 80, separate.data(), 1, data.data());
    Bytes same = data;
    // The same context serves a second run because the chaining starts from the IV passed in; iv2
    // is a fresh copy for that reason.
    Sm4CbcBlocks(&c1, iv2, 80, same.data(), 1, same.data());
    EXPECT_EQ(same, separate);
    SM4Context d1;
    Sm4CbcDecryptInit(&d1, kKey);
    memcpy(iv1, kIv, 16);
    // In-place decryption overwrites ciphertext that the next block still needs for chaining, so
    // this fails if the old block is not kept.
    Sm4CbcBlocks(&d1, iv1, 80, same.data(), 0, same.data());
    EXPECT_EQ(same, data);
}

TEST(Sm4, ErrorResults)
{
    SM4Context ctx;
    BYTE iv[16] = {};
    BYTE in[64] = {};
    BYTE out[128];
    int cap;
    EXPECT_EQ(Sm4EcbEncryptInit(nullptr, kKey), SM4_E_ARGUMENT);
    EXPECT_EQ(Sm4CbcDecryptInit(nullptr, kKey), SM4_E_ARGUMENT);
    Sm4EcbEncryptInit(&ctx, kKey);
    // Snapshot used to show that a rejected update changes neither the context nor the capacity.
    SM4Context before = ctx;
    struct Row {
        int capacity;
        int len;
        bool nullIn;
        bool nullOut;
    } updates[] = {{0, 5, false, false}, {20, 5, false, false}, {64, 5, true, false}, {64, 5, false, true}};
    for (const Row& r : updates) {
        cap = r.capacity;
        EXPECT_EQ(Sm4EcbUpdate(&ctx, r.nullIn ? nullptr : in, r.len, r.nullOut ? nullptr : out, &cap), SM4_E_ARGUMENT);
        EXPECT_EQ(cap, r.capacity);
        EXPECT_EQ(memcmp(&ctx, &before, sizeof ctx), 0);
    }
    // The smallest accepted room for 5 bytes is 5 + 16 = 21; the table above has 20 refused.
    cap = 21;
    EXPECT_EQ(Sm4EcbUpdate(&ctx, in, 5, out, &cap), 0);
    // The final call demands 32 bytes of room although it writes at most one block.
    cap = 31;
    EXPECT_EQ(Sm4EcbEncryptFinal(&ctx, out, &cap), SM4_E_ARGUMENT);
    cap = 32;
    EXPECT_EQ(Sm4CbcEncryptFinal(&ctx, nullptr, out, &cap), SM4_E_ARGUMENT);

    Sm4CbcDecryptInit(&ctx, kKey);
    cap = 47;
    EXPECT_EQ(Sm4CbcDecryptUpdate(&ctx, iv, in, 16, out, &cap), SM4_E_ARGUMENT);
    cap = 64;
    EXPECT_EQ(Sm4CbcDecryptUpdate(&ctx, iv, in, 0, out, &cap), SM4_E_ARGUMENT);
    cap = 32;
    EXPECT_EQ(Sm4CbcDecryptFinal(&ctx, out, &cap), SM4_E_PADDING);  // nothing held
    // Same state as the call before, but the short capacity is reported first, ahead of the
    // missing block.
    cap = 31;
    EXPECT_EQ(Sm4CbcDecryptFinal(&ctx, out, &cap), SM4_E_ARGUMENT);

    // A 20-byte cipher text fails at the final.
    int r = 0;
    // The four bytes after the first block are accepted by the update, and only the final call
    // finds the block incomplete.
    Stream(true, false, Pattern(20), {20}, &r);
    EXPECT_EQ(r, SM4_E_PADDING);
}

TEST(Sm4, BadPaddingTable)
{
    // Held blocks whose padding is wrong: last byte 0, above 16, or inconsistent run.
    std::vector<Bytes> blocks;
    Bytes b(16, 0x41);
    b[15] = 0x00;
    blocks.push_back(b);
    // 0x11 is 17, one more than a block can hold as padding.
    b[15] = 0x11;
    blocks.push_back(b);
    b = Bytes(16, 0x03);
    // The last byte claims three padding bytes, at 13 to 15, but byte 13 differs. A check of the
    // last byte alone would let this through.
    b[13] = 0x04;
    blocks.push_back(b);
    for (const Bytes& plain : blocks) {
        // Padding is off so that OpenSSL encrypts the bad block as it stands and adds no valid one
        // after it.
        Bytes cipher = OpenSsl(false, true, plain, false);
        int r = 0;
        Stream(false, false, cipher, {16}, &r);
        EXPECT_EQ(r, SM4_E_PADDING);
        Stream(true, false, OpenSsl(true, true, plain, false), {16}, &r);
        EXPECT_EQ(r, SM4_E_PADDING);
    }
}

}  // namespace
