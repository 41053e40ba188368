#include "clientapi/codec/Base64Decoder.h"

namespace {

// Alphabet characters to their values; every other character reads as 0.
int Value(char ch)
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
    return 0;
}

}  // namespace

std::string& CBase64Decoder::Decode(const char* pszText, int iLen, std::string& strOut, int& iCount) const
{
    if (!pszText)
        return strOut;
    // A group counts four positions against the length, but reading resumes after the last character
    // it used, so a group ended by "=" lets the next one start at that "=".
    int consumed = 0;
    int pos = 0;
    while (consumed < iLen && pos < iLen) {
        char c = pszText[pos];
        if (c == '\r' || c == '\n') {
            ++pos;
            ++consumed;
            continue;
        }
        // Characters past the length are never read: a group cut short yields what it has.
        int avail = iLen - pos;
        if (avail < 2)
            break;
        int v0 = Value(pszText[pos]);
        int v1 = Value(pszText[pos + 1]);
        strOut.push_back(static_cast<char>((v0 << 2) | (v1 >> 4)));
        ++iCount;
        consumed += 4;
        if (avail < 3 || pszText[pos + 2] == '=') {
            pos += 2;
            continue;
        }
        int v2 = Value(pszText[pos + 2]);
        strOut.push_back(static_cast<char>(((v1 & 0x0F) << 4) | (v2 >> 2)));
        ++iCount;
        if (avail < 4 || pszText[pos + 3] == '=') {
            pos += 3;
            continue;
        }
        int v3 = Value(pszText[pos + 3]);
        strOut.push_back(static_cast<char>(((v2 & 0x03) << 6) | v3));
        ++iCount;
        pos += 4;
    }
    return strOut;
}
