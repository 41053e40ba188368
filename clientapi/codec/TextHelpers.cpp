#include "clientapi/codec/TextHelpers.h"

#include <cstdio>

namespace {

const char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at p; sets ok to false on a malformed one.
char32_t NextCodePoint(const unsigned char*& p, bool& ok)
{
    unsigned char c = *p++;
    if (c < 0x80)
        return c;
    int extra;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        ok = false;
        return kReplacement;
    }
    for (int i = 0; i < extra; ++i) {
        if ((*p & 0xC0) != 0x80) {
            ok = false;
            return kReplacement;
        }
        cp = (cp << 6) | (*p++ & 0x3F);
    }
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ok = false;
        return kReplacement;
    }
    return cp;
}

bool Utf8ToUtf16(const char* text, std::u16string& out)
{
    out.clear();
    bool ok = true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        char32_t cp = NextCodePoint(p, ok);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return ok;
}

void PutUtf8(char32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string BytesToHexText(const BYTE* pbData, int iCount, WCHAR wSeparator)
{
    std::u16string text;
    if (!pbData || iCount <= 0)
        return text;
    text.reserve(static_cast<size_t>(iCount) * 3 + 1);
    for (int i = 0; i < iCount; ++i) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02X", pbData[i]);
        text.push_back(static_cast<char16_t>(pair[0]));
        text.push_back(static_cast<char16_t>(pair[1]));
        if (wSeparator != 0 && i + 1 < iCount)
            text.push_back(wSeparator);
    }
    return text;
}

int Utf8ToWideString(const char* pszUtf8, std::u16string& wstrOut)
{
    wstrOut.clear();
    if (pszUtf8)
        Utf8ToUtf16(pszUtf8, wstrOut);
    return 0;
}

int Utf8ToWideCString(const char* pszUtf8, std::u16string& wstrOut)
{
    wstrOut.clear();
    if (pszUtf8 && !Utf8ToUtf16(pszUtf8, wstrOut))
        wstrOut.clear();
    return 0;
}

int WideToUtf8String(const WCHAR* pwszText, std::string& strOut)
{
    strOut.clear();
    if (!pwszText)
        return 0;
    for (const WCHAR* p = pwszText; *p; ++p) {
        char32_t cp = *p;
        if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        PutUtf8(cp, strOut);
    }
    return 0;
}

void ReverseBytes(BYTE* pbData, int iCount)
{
    if (!pbData)
        return;
    for (int i = 0; i < iCount / 2; ++i) {
        BYTE b = pbData[i];
        pbData[i] = pbData[iCount - 1 - i];
        pbData[iCount - 1 - i] = b;
    }
}

bool HasDuplicateNeighbours(std::vector<std::string>& vecTexts)
{
    if (vecTexts.empty())
        return false;
    size_t kept = 0;
    for (size_t i = 1; i < vecTexts.size(); ++i) {
        if (vecTexts[i] != vecTexts[kept]) {
            ++kept;
            if (kept != i)
                vecTexts[kept] = vecTexts[i];
        }
    }
    return kept + 1 < vecTexts.size();
}
