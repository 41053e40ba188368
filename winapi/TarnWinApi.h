// The exports of the Windows helper library.
#pragma once

#include "platform/export.h"
#include "platform/types.h"

// Root certificates of the current user (blobs: DER, Base64 or a PKCS #7 bundle, whose first
// certificate counts).
SUITE_EXPORT bool SaveCert(const BYTE* blob, DWORD length);
SUITE_EXPORT bool HasCert(const BYTE* blob, DWORD length);
SUITE_EXPORT bool DeleteCert(const BYTE* blob, DWORD length);
// The first up adapter's MAC as 12 lower-case digits (wide; the buffer holds 16 characters) and its
// first IPv4 address (narrow, within ipv4Size bytes).
SUITE_EXPORT bool GetMac(LPWSTR mac, char* ipv4, DWORD ipv4Size);
// "a.b.c.d" from the file's version resource; the buffer holds 24 characters.
SUITE_EXPORT bool GetFileVersion(LPCWSTR path, LPWSTR buffer);
