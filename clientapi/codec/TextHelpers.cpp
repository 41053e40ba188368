/*
 * Formats bytes as hexadecimal text, converts between UTF-8 and UTF-16, reverses bytes and
 * collapses equal neighbours. Each conversion first asks the system for the length it needs, then
 * converts into a buffer of that size. The converters return 0 either way, so a failure shows only
 * as an empty output.
 */
#include "clientapi/codec/TextHelpers.h"

#include "platform/codepage.h"

#include <cstdio>

namespace {

// The system's UTF-8 conversion of a terminated text; false when it gives nothing.
bool Utf8ToUtf16(const char* text, std::u16string& out)
{
    out.clear();
    int chars = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (chars <= 0)
        return false;
    std::vector<WCHAR> buffer(static_cast<size_t>(chars), 0);
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer.data(), chars) <= 0)
        return false;
    // The input length -1 makes the count include the terminator, which is dropped here: "AB"
    // gives chars = 3 and a string of 2 units.
    out.assign(buffer.data(), static_cast<size_t>(chars) - 1);
    return true;
}

}  // namespace

std::u16string BytesToHexText(const BYTE* pbData, int iCount, WCHAR wSeparator)
{
    std::u16string text;
    if (!pbData || iCount <= 0)
        return text;
    // Room for two digits and a separator per byte: 0A FF with ':' becomes 0A:FF.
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
    int bytes = WideCharToMultiByte(CP_UTF8, 0, pwszText, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return 0;
    std::vector<char> buffer(static_cast<size_t>(bytes) + 1, 0);  // one byte longer, zero-filled
    if (WideCharToMultiByte(CP_UTF8, 0, pwszText, -1, buffer.data(), bytes, nullptr, nullptr) > 0)
        strOut.assign(buffer.data());
    return 0;
}

void ReverseBytes(BYTE* pbData, int iCount)
{
    if (!pbData)
        return;
    // The middle byte of an odd count stays in place; a count of 0 or less swaps nothing.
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
        // kept is the index of the last text retained. For a, a, b the pass i = 1 is skipped and i
        // = 2 copies b to index 1, which leaves a, b, b; the result is true because 2 < 3.
        if (vecTexts[i] != vecTexts[kept]) {
            ++kept;
            if (kept != i)
                vecTexts[kept] = vecTexts[i];
        }
    }
    return kept + 1 < vecTexts.size();
}
