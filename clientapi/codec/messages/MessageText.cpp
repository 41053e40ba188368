/*
 * Small text rules used when requests are built and replies searched: Base64 forms, character
 * checks, upper-casing and number text.
 */
#include "clientapi/codec/messages/MessageText.h"

#include <cctype>

#include "clientapi/codec/Base64.h"
#include "clientapi/records/QivoResultCodes.h"

namespace MessageText {

size_t Base64Length(size_t n)
{
    // Rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8.
    return (n + 2) / 3 * 4;
}

std::string Base64(const void* pData, size_t nLen)
{
    if (nLen == 0 || !pData)
        return std::string();
    // One extra byte for the encoder's zero; the resize below drops it.
    std::string out(Base64Length(nLen) + 1, '\0');
    int cap = static_cast<int>(out.size());
    if (!Base64EncodeBuffer(static_cast<const BYTE*>(pData), static_cast<int>(nLen), &out[0], &cap,
                            BASE64_FLAG_NOCRLF, 1))
        return std::string();
    out.resize(static_cast<size_t>(cap));
    return out;
}

int Base64Limited(std::string_view s, size_t maxChars, std::string& out)
{
    if (Base64Length(s.size()) > maxChars)
        return QIVO_ERR_PARAM;
    out = Base64(s);
    return QIVO_OK;
}

bool IsHeaderSafe(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n", 2)) == std::string_view::npos;
}

bool IsXmlSafe(std::string_view s)
{
    // The explicit 5 takes in the zero byte, where a plain literal would end.
    return s.find_first_of(std::string_view("<>&\"\0", 5)) == std::string_view::npos;
}

std::string Upper(std::string_view s)
{
    std::string out(s);
    // toupper is undefined for negative values, hence the unsigned cast. The length is kept, so
    // positions also fit the source.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool ModeSendsBase64(std::string_view mode)
{
    std::string u = Upper(mode);
    return u == "ISSUERDNANDSN" || u == "CERTID";
}

std::string Decimal(long long v)
{
    return std::to_string(v);
}

}  // namespace MessageText
