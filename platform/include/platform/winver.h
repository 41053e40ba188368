// Version resources read from PE files (the RT_VERSION resource) and from the suite's ELF modules
// (the same VS_VERSIONINFO tree in the section ".version_resource"); other files have none.
#pragma once

#include "platform/types.h"
#include "platform/winerror.h"

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif

typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

#define VS_FFI_SIGNATURE 0xFEEF04BDu

#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))

// The size of the file's version resource; 0 with ERROR_RESOURCE_TYPE_NOT_FOUND (or a file error)
// when it has none inside the file's bounds, with ERROR_INVALID_DATA when its root block does not fit
// in what the file holds for it.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
// Copies at most dwLen bytes of the resource (less than a block header's 6: ERROR_INSUFFICIENT_BUFFER);
// a shorter copy's root block ends where the copy ends.
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// "\\" gives the VS_FIXEDFILEINFO record; a path of keys ("\\StringFileInfo\\080404b0\\ProductName",
// "\\VarFileInfo\\Translation", letter case ignored) gives that block's value: *puLen counts the
// characters of a text value (terminator included) and the bytes of a binary one.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
