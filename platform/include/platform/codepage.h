// Code-page conversion between narrow text and UTF-16. The ANSI code page is GBK (936); conversions
// go through iconv and never touch the process locale.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"
#include "platform/winerror.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_936 936
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_COMPOSITECHECK 0x00000200
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif
#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#endif

// Windows semantics: sizes in characters (wide) or bytes (narrow); a length of -1 takes the text up to
// and including its terminator; an output size of 0 asks for the size needed. Failures return 0 with
// the reason in GetLastError.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL* lpUsedDefaultChar);

// The ANSI code page: 936.
UINT GetACP();

namespace platform {

// Whole-string conversions with the replacement rules of the calls above (no flags): unmappable or
// invalid input becomes the code page's default character. Code pages as for the calls above.
std::u16string MultiByteToWide(UINT codePage, std::string_view text);
std::string WideToMultiByte(UINT codePage, std::u16string_view text);

// Upper case of one UTF-16 unit for case-insensitive names (ASCII, Latin-1, Greek, Cyrillic).
char16_t UpcaseUnit(char16_t unit);

// True when byte is a lead byte of a double-byte character in the ANSI code page.
bool IsAnsiLeadByte(unsigned char byte);

}  // namespace platform
