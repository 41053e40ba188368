/*
 * Tests the Base64 encoder and decoder against fixed vectors, OpenSSL's one-line encoding and
 * hand-made edge cases. Encode and Decode wrap the raw buffer calls: they size the memory, pass
 * the capacity in through a length variable and read the resulting length back from it. Pattern
 * supplies binary input, while OpenSslLine and Wrap build the expected text independently of the
 * code under test. The later tests call the buffer functions directly, because null pointers and
 * short capacities cannot be expressed through the wrappers.
 */
#include "clientapi/codec/Base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string Encode(const std::string& in, int flags, int trim = 1)
{
    int cap = Base64EncodedLength(static_cast<int>(in.size()), flags);
    // The '#' fill means the zero found after the text must have been written by the encoder. The
    // extra byte is needed because the capacity passed below does not count that zero: when the
    // text fills cap exactly, the zero lands at out[cap].
    std::vector<char> out(static_cast<size_t>(cap) + 1, '#');
    int len = cap;
    EXPECT_TRUE(Base64EncodeBuffer(reinterpret_cast<const BYTE*>(in.data()), static_cast<int>(in.size()), out.data(),
                                   &len, flags, trim));
    EXPECT_EQ(out[static_cast<size_t>(len)], '\0');
    return std::string(out.data(), static_cast<size_t>(len));
}

// Decodes from a heap block of exactly the given length, so a read past it trips the sanitizer.
bool Decode(const std::string& text, std::string* out, int capacity = -1, bool counting = false)
{
    std::vector<char> src(text.begin(), text.end());
    // The text length is a sufficient default capacity, since four characters yield at most three
    // bytes.
    int len = capacity < 0 ? static_cast<int>(text.size()) : capacity;
    // The 0xEE fill makes bytes the decoder left untouched recognisable to the caller.
    std::vector<BYTE> dest(static_cast<size_t>(len) + 1, 0xEE);
    // An empty vector may have a null data pointer, so empty text is passed as a literal to stay
    // clear of the null argument check.
    bool ok = Base64DecodeBuffer(src.empty() ? "" : src.data(), static_cast<int>(src.size()),
                                 counting ? nullptr : dest.data(), &len);
    // After a refused call len can exceed the block, because the full decoded length is stored;
    // the minimum keeps the copy inside dest.
    out->assign(reinterpret_cast<char*>(dest.data()), std::min(static_cast<size_t>(len), dest.size()));
    return ok;
}

std::string Pattern(int n)
{
    std::string s;
    // The factor 37 is odd, so the bytes run through all 256 values before repeating; the first
    // three are 11, 48 and 85.
    for (int i = 0; i < n; ++i)
        s.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    return s;
}

std::string OpenSslLine(const std::string& in)
{
    std::vector<unsigned char> out(in.size() * 2 + 8);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
}

// Puts the break between pieces of 64 characters and not after the last one: 64 characters get no
// break, 68 get one.
std::string Wrap(const std::string& line, const std::string& brk)
{
    std::string out;
    for (size_t i = 0; i < line.size(); i += 64) {
        if (i)
            out += brk;
        out += line.substr(i, 64);
    }
    return out;
}

TEST(Base64, Rfc4648VectorsWithEachFlag)
{
    struct Row {
        const char* in;
        const char* padded;
        const char* unpadded;
    } rows[] = {
        {"", "", ""},           {"f", "Zg==", "Zg"},       {"fo", "Zm8=", "Zm8"},           {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"}, {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        // These inputs are far shorter than a line, so the line break flags must not change the
        // text.
        EXPECT_EQ(Encode(r.in, BASE64_FLAG_NOCRLF), r.padded);
        EXPECT_EQ(Encode(r.in, 0), r.padded);
        EXPECT_EQ(Encode(r.in, BASE64_FLAG_LF), r.padded);
        EXPECT_EQ(Encode(r.in, BASE64_FLAG_NOPAD | BASE64_FLAG_NOCRLF), r.unpadded);
        EXPECT_EQ(Encode(r.in, BASE64_FLAG_NOPAD), r.unpadded);
        std::string back;
        EXPECT_TRUE(Decode(r.padded, &back));
        EXPECT_EQ(back, r.in);
        EXPECT_TRUE(Decode(r.unpadded, &back));
        EXPECT_EQ(back, r.in);
    }
}

TEST(Base64, LineLayoutAgreesWithOpenSsl)
{
    // The lengths cluster around multiples of 48 because 48 bytes fill a line of 64 characters; 49
    // bytes already need a second line.
    for (int n : {0, 1, 2, 3, 47, 48, 49, 50, 95, 96, 97, 143, 144, 145, 1000}) {
        SCOPED_TRACE(n);
        std::string in = Pattern(n);
        std::string line = OpenSslLine(in);
        EXPECT_EQ(Encode(in, BASE64_FLAG_NOCRLF), line);
        EXPECT_EQ(Encode(in, 0), Wrap(line, "\r\n"));
        EXPECT_EQ(Encode(in, BASE64_FLAG_LF), Wrap(line, "\n"));
        int cap = Base64EncodedLength(n, BASE64_FLAG_NOCRLF);
        EXPECT_EQ(cap, static_cast<int>(line.size()));
        // With line breaks the computed length is tested as an upper bound; without them it must
        // be exact.
        EXPECT_GE(Base64EncodedLength(n, 0), static_cast<int>(Wrap(line, "\r\n").size()));
        std::string back;
        EXPECT_TRUE(Decode(Wrap(line, "\r\n"), &back));
        EXPECT_EQ(back, in);
    }
}

TEST(Base64, ExactLineBreaks)
{
    std::string s48 = Encode(Pattern(48), 0);
    EXPECT_EQ(s48.size(), 64u);
    // 49 bytes make 17 groups, so 68 characters plus one two-byte break give 70.
    std::string s49 = Encode(Pattern(49), 0);
    ASSERT_EQ(s49.size(), 70u);
    EXPECT_EQ(s49.substr(64, 2), "\r\n");
    EXPECT_EQ(s49.substr(68), "==");
    std::string s96 = Encode(Pattern(96), 0);
    EXPECT_EQ(s96.size(), 130u);
    EXPECT_EQ(s96.substr(64, 2), "\r\n");
    EXPECT_EQ(Encode(Pattern(96), BASE64_FLAG_LF).substr(64, 1), "\n");
    EXPECT_EQ(Encode(Pattern(96), BASE64_FLAG_LF).size(), 129u);
    // Without trim every line of whole groups ends with a break, and the partial group follows it.
    std::string untrimmed = Encode(Pattern(49), 0, 0);
    // The size is 64 characters, a break for the full line, a break for the empty run of whole
    // groups after it, and the 4 characters of the partial group.
    EXPECT_EQ(untrimmed.size(), 72u);
    EXPECT_EQ(untrimmed.substr(64, 4), "\r\n\r\n");
    EXPECT_EQ(Encode("ab", 0, 0), "\r\nYWI=");
}

TEST(Base64, EncoderRefusesShortCapacityAndNulls)
{
    std::string in = Pattern(10);
    const BYTE* p = reinterpret_cast<const BYTE*>(in.data());
    char out[64];
    memset(out, 'x', sizeof out);
    // Ten bytes need 16 characters, so a capacity of 15 must be refused before anything reaches
    // out[0].
    int len = Base64EncodedLength(10, BASE64_FLAG_NOCRLF) - 1;
    EXPECT_FALSE(Base64EncodeBuffer(p, 10, out, &len, BASE64_FLAG_NOCRLF, 1));
    EXPECT_EQ(out[0], 'x');
    len = 64;
    EXPECT_FALSE(Base64EncodeBuffer(nullptr, 10, out, &len, 2, 1));
    EXPECT_FALSE(Base64EncodeBuffer(p, 10, nullptr, &len, 2, 1));
    EXPECT_FALSE(Base64EncodeBuffer(p, 10, out, nullptr, 2, 1));
    // Empty input: empty text, zero byte written.
    len = 64;
    EXPECT_TRUE(Base64EncodeBuffer(p, 0, out, &len, 0, 1));
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out[0], '\0');
    // Huge lengths do not overflow.
    EXPECT_GT(Base64EncodedLength(0x7FFFFFFF, 0), 0);
}

TEST(Base64, LenientDecoderEdgeCases)
{
    // Padding, blanks and bytes outside the alphabet are skipped wherever they stand. Leftover
    // characters give whole bytes only: "QQ" holds 12 bits and yields one byte, "Q" holds 6 and
    // yields none, still with success. Rows with a zero byte pass an explicit length, since the
    // literal would otherwise end there.
    struct Row {
        std::string text;
        std::string decoded;
    } rows[] = {
        {"Zm9v\r\nYmFy", "foobar"},
        {"Zm 9v=Ym\t=Fy\n", "foobar"},
        {"QQ", "A"},
        {"QUI", "AB"},
        {"Q", ""},
        {"====", ""},
        {std::string("QUJD\0QUJD", 9), "ABC"},       // zero byte at a group boundary ends the text
        {std::string("QU\0JD", 5), "ABC"},           // inside a group it is skipped
        {std::string("QUJD\r\n\0QUJD", 11), "ABCABC"},  // here it falls inside the next group
        {"\xC3\xA9QUJD\xFF", "ABC"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        std::string out;
        EXPECT_TRUE(Decode(r.text, &out));
        EXPECT_EQ(out, r.decoded);
    }
}

TEST(Base64, DecoderShortCapacityCountingAndBounds)
{
    std::string out;
    // One byte short: false, groups that fit written, full length stored.
    EXPECT_FALSE(Decode("Zm9vYmFy", &out, 5));
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(out.substr(0, 3), "foo");
    EXPECT_EQ(static_cast<unsigned char>(out[3]), 0xEE);
    // Counting mode.
    EXPECT_FALSE(Decode("Zm9vYmE=", &out, 0, true));
    int len = 0;
    // A null destination returns false even though the count is stored, so callers must look at
    // len and not at the result.
    EXPECT_FALSE(Base64DecodeBuffer("Zm9vYmE=", 8, nullptr, &len));
    EXPECT_EQ(len, 5);
    EXPECT_FALSE(Base64DecodeBuffer(nullptr, 4, nullptr, &len));
    EXPECT_FALSE(Base64DecodeBuffer("Zm9v", 4, nullptr, nullptr));
    // The given length bounds the read even when the text goes on.
    BYTE dest[8];
    len = 8;
    EXPECT_TRUE(Base64DecodeBuffer("Zm9vYmFy", 4, dest, &len));
    EXPECT_EQ(len, 3);
    len = 8;
    // A negative length counts as empty text and succeeds.
    EXPECT_TRUE(Base64DecodeBuffer("Zm9v", -5, dest, &len));
    EXPECT_EQ(len, 0);
    // The decoded length is an upper bound taken from the text length, not the exact 9 bytes.
    EXPECT_EQ(Base64DecodedLength(12), 12);
}

TEST(Base64, CharValues)
{
    EXPECT_EQ(Base64CharValue('A'), 0);
    EXPECT_EQ(Base64CharValue('z'), 51);
    EXPECT_EQ(Base64CharValue('9'), 61);
    EXPECT_EQ(Base64CharValue('+'), 62);
    EXPECT_EQ(Base64CharValue('/'), 63);
    // 0x80 and 0xFF turn negative where char is signed, yet must still map to -1. The URL-safe
    // characters '-' and '_' are not accepted either.
    for (int c : {int('='), int('\r'), int('\n'), int(' '), 0, 0x80, 0xFF, int('-'), int('_')})
        EXPECT_EQ(Base64CharValue(static_cast<char>(c)), -1) << c;
}

}  // namespace
