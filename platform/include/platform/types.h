// Windows base types with Windows widths. Wide text is UTF-16 (char16_t); wchar_t never carries it.
#pragma once

#include <cstddef>
#include <cstdint>

// Gives the Windows type names fixed or pointer-sized widths on the host compiler, and the
// assertions at the end stop the build if a checked width differs.
typedef uint8_t BYTE;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef uint16_t WORD;
typedef WORD* PWORD;
typedef uint32_t DWORD;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef uint32_t ULONG;
typedef ULONG* PULONG;
typedef uint32_t UINT;
// Not long, which is 64 bits on 64-bit Linux and would change record layouts.
typedef int32_t LONG;
typedef LONG* PLONG;
typedef int32_t INT;
// An integer rather than bool, so GetMessageA can also return -1.
typedef int32_t BOOL;
typedef BOOL* PBOOL;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
typedef uint64_t DWORD64;
// Holds a pointer without loss; a negative LONG is sign-extended, so with 64-bit pointers
// 0x80000000 becomes 0xFFFFFFFF80000000.
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef size_t SIZE_T;
typedef unsigned char UCHAR;
typedef UCHAR* PUCHAR;
typedef char CHAR;
typedef short SHORT;
typedef unsigned short USHORT;
// A type distinct from WORD that matches u"" literals; a character above U+FFFF takes two units.
typedef char16_t WCHAR;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
// Signed, so a failure code such as 0x80041324 tests below zero.
typedef LONG HRESULT;

// The handle names below are all this one type, so the compiler cannot catch a mix-up.
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE HMODULE;
typedef HANDLE HINSTANCE;
typedef HANDLE HWND;
typedef HANDLE HKEY_HANDLE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WINAPI
#define __stdcall
#define __cdecl
#define CALLBACK

static_assert(sizeof(BYTE) == 1, "BYTE is 8 bits");
static_assert(sizeof(WORD) == 2, "WORD is 16 bits");
static_assert(sizeof(DWORD) == 4 && sizeof(ULONG) == 4 && sizeof(UINT) == 4, "DWORD, ULONG, UINT are 32 bits");
static_assert(sizeof(LONG) == 4 && sizeof(BOOL) == 4, "LONG and BOOL are 32 bits");
static_assert(sizeof(WCHAR) == 2, "WCHAR is UTF-16");
static_assert(sizeof(HANDLE) == sizeof(void*), "HANDLE is a pointer");
