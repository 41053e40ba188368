// Locale identifiers and the calling thread's locale. The system and user default locale is Chinese
// (PRC), 0x0804, matching the ANSI code page 936.
#pragma once

#include "platform/types.h"

typedef DWORD LCID;

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define LANG_CHINESE 0x04
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SUBLANG_CHINESE_SIMPLIFIED 0x02
#define SORT_DEFAULT 0x0
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_NEUTRAL 0x0000

// The locale of the calling thread; a new thread starts with the user default.
LCID GetThreadLocale();
// LOCALE_SYSTEM_DEFAULT and LOCALE_USER_DEFAULT stand for 0x0804; 0 is refused (ERROR_INVALID_PARAMETER).
BOOL SetThreadLocale(LCID Locale);
LCID GetSystemDefaultLCID();
LCID GetUserDefaultLCID();
