/*
 * Turns bytes into Base64 text and back in buffers the caller owns, with no shared state. Encoding
 * first checks the capacity against a 64-bit length estimate, then writes whole three-byte groups
 * with optional line breaks, and last the one or two bytes left over. Decoding gathers four
 * alphabet characters at a time and keeps counting after the output is full, so the caller learns
 * the size needed.
 */
#include "clientapi/codec/Base64.h"

#include <climits>
#include <cstdint>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const int kGroupsPerLine = 16;

// Gives an upper bound, computed in 64 bits so that n * 4 cannot overflow. For 49 bytes with CRLF:
// 65 + 1 = 66 characters, 2 lines, rounded up to 68, plus 4 for the breaks, gives 72.
int64_t EncodedLength64(int nSrcLen, int dwFlags)
{
    int64_t n = nSrcLen < 0 ? 0 : nSrcLen;
    int64_t c = n * 4 / 3;
    if (!(dwFlags & BASE64_FLAG_NOPAD))
        c += n % 3;
    int64_t lines = c / 64 + 1;
    c = (c + 3) & ~int64_t(3);
    if (dwFlags & BASE64_FLAG_NOCRLF)
        return c;
    return c + ((dwFlags & BASE64_FLAG_LF) ? lines : 2 * lines);
}

void EncodeGroup(const BYTE* p, char* out)
{
    out[0] = kAlphabet[p[0] >> 2];
    out[1] = kAlphabet[((p[0] & 0x03) << 4) | (p[1] >> 4)];
    out[2] = kAlphabet[((p[1] & 0x0F) << 2) | (p[2] >> 6)];
    out[3] = kAlphabet[p[2] & 0x3F];
}

}  // namespace

int Base64CharValue(char ch)
{
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

int Base64EncodedLength(int nSrcLen, int dwFlags)
{
    int64_t len = EncodedLength64(nSrcLen, dwFlags);
    // A clamped result can't be used by mistake: Base64EncodeBuffer compares the capacity with the
    // unclamped 64-bit length and refuses.
    return len > INT_MAX ? INT_MAX : static_cast<int>(len);
}

int Base64DecodedLength(int nSrcLen)
{
    return nSrcLen;
}

bool Base64EncodeBuffer(const BYTE* pbSrcData, int nSrcLen, char* szDest, int* pnDestLen, int dwFlags,
                        int iTrim)
{
    if (!pbSrcData || !szDest || !pnDestLen || nSrcLen < 0)
        return false;
    if (*pnDestLen < EncodedLength64(nSrcLen, dwFlags))
        return false;

    const bool breaks = !(dwFlags & BASE64_FLAG_NOCRLF);
    const bool lfOnly = (dwFlags & BASE64_FLAG_LF) != 0;
    char* out = szDest;
    int groups = nSrcLen / 3;
    int breakLen = 0;  // length of the last line break written

    for (int g = 0; g < groups; ++g) {
        EncodeGroup(pbSrcData + 3 * g, out);
        out += 4;
        if (breaks && (g + 1) % kGroupsPerLine == 0) {
            if (!lfOnly)
                *out++ = '\r';
            *out++ = '\n';
            breakLen = lfOnly ? 1 : 2;
        }
    }
    if (breaks && nSrcLen % 48 != 0) {
        // The last line of whole groups ends with a break as well.
        if (!lfOnly)
            *out++ = '\r';
        *out++ = '\n';
        breakLen = lfOnly ? 1 : 2;
    }
    // Takes back only the last break, so the leftover group continues on the same line.
    if (iTrim == 1 && breaks && out > szDest && breakLen > 0)
        out -= breakLen;

    int rest = nSrcLen % 3;
    if (rest) {
        // Missing bytes count as zero bits. One leftover byte gives two characters and two "=",
        // two bytes give three characters and one "=".
        BYTE tail[3] = {0, 0, 0};
        tail[0] = pbSrcData[3 * groups];
        if (rest == 2)
            tail[1] = pbSrcData[3 * groups + 1];
        char quad[4];
        EncodeGroup(tail, quad);
        for (int i = 0; i <= rest; ++i)
            *out++ = quad[i];
        if (!(dwFlags & BASE64_FLAG_NOPAD))
            for (int i = rest; i < 3; ++i)
                *out++ = '=';
    }
    *out = '\0';
    *pnDestLen = static_cast<int>(out - szDest);
    return true;
}

bool Base64DecodeBuffer(const char* szSrc, int nSrcLen, BYTE* pbDest, int* pnDestLen)
{
    if (!szSrc || !pnDestLen)
        return false;
    const bool counting = pbDest == nullptr;
    const int64_t capacity = counting ? 0 : *pnDestLen;
    int64_t decoded = 0;
    // A counting call starts out as cut, so it returns false even though it sets the length.
    bool cut = counting;
    int pos = 0;

    while (pos < nSrcLen && szSrc[pos] != '\0') {
        uint32_t bits = 0;
        int chars = 0;
        while (chars < 4 && pos < nSrcLen) {
            int v = Base64CharValue(szSrc[pos++]);
            if (v < 0)
                continue;
            bits = (bits << 6) | static_cast<uint32_t>(v);
            ++chars;
        }
        // Four characters give 3 bytes, three give 2, two give 1; a single leftover character
        // holds only 6 bits and is dropped.
        int bytes = chars * 6 / 8;
        if (bytes == 0)
            continue;
        // Lines a short group up as if it had 24 bits, so the first byte is at bit 16 for every
        // group size.
        bits <<= 6 * (4 - chars);
        if (!cut && capacity < decoded + bytes)
            cut = true;
        if (!cut)
            for (int i = 0; i < bytes; ++i)
                pbDest[decoded + i] = static_cast<BYTE>(bits >> (16 - 8 * i));
        decoded += bytes;
    }
    *pnDestLen = static_cast<int>(decoded);
    return !cut;
}
