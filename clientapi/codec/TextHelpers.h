// Stateless text helpers: hexadecimal text, UTF-8 / UTF-16 conversion, byte reversal, neighbour duplicates.
#pragma once

#include "platform/types.h"

#include <string>
#include <vector>

// "%02X" per byte, the separator after every pair but the last (0: none).
std::u16string BytesToHexText(const BYTE* pbData, int iCount, WCHAR wSeparator);

// UTF-8 to UTF-16 through the system's conversion. Both return 0.
int Utf8ToWideString(const char* pszUtf8, std::u16string& wstrOut);
// As above, but the output is empty when the conversion fails.
int Utf8ToWideCString(const char* pszUtf8, std::u16string& wstrOut);
// UTF-16 to UTF-8; returns 0.
int WideToUtf8String(const WCHAR* pwszText, std::string& strOut);

void ReverseBytes(BYTE* pbData, int iCount);

// Reduces each run of equal neighbours to its first text (kept texts copied forward, size unchanged);
// true when a text was dropped.
bool HasDuplicateNeighbours(std::vector<std::string>& vecTexts);
