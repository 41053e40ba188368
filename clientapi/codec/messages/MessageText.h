// Text rules shared by the message builders and parsers.
#pragma once

#include <string>
#include <string_view>

namespace MessageText {

// Base64 on one line with padding.
std::string Base64(const void* pData, size_t nLen);
inline std::string Base64(std::string_view s) { return Base64(s.data(), s.size()); }
// Length of the one-line padded Base64 form of n bytes.
size_t Base64Length(size_t n);
// Base64 of s into out when its form has at most maxChars characters; 3001 otherwise.
int Base64Limited(std::string_view s, size_t maxChars, std::string& out);

// Header values must not carry CR or LF (they would start a new header line).
bool IsHeaderSafe(std::string_view s);
// Caller text written raw into XML: no markup characters and no zero byte.
bool IsXmlSafe(std::string_view s);

std::string Upper(std::string_view s);
// True when mode, upper-cased, is "ISSUERDNANDSN" or "CERTID".
bool ModeSendsBase64(std::string_view mode);

// Decimal text of a number.
std::string Decimal(long long v);

// Bounded search: position of needle in hay at or after from, npos when absent.
inline size_t Find(std::string_view hay, std::string_view needle, size_t from = 0)
{
    return hay.find(needle, from);
}

}  // namespace MessageText
