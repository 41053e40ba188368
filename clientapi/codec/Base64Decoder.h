// Separate Base64 decoder for time-stamp input: groups of four, "=" ends a group, CR and LF skipped.
#pragma once

#include <string>

class CBase64Decoder {
public:
    CBase64Decoder() {}
    ~CBase64Decoder() {}

    // Appends the decoded bytes to strOut and adds their count to iCount; never reads past iLen.
    std::string& Decode(const char* pszText, int iLen, std::string& strOut, int& iCount) const;
};
