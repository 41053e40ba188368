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
// Logon tasks of the Task Scheduler, in its root folder. Failures show a message box naming the step.
// NewTask replaces a task of the same name; GetTaskProgramPath answers TRUE without writing the buffer
// for a missing task, and needs room for the path and its terminator (size in characters).
SUITE_EXPORT BOOL NewTask(LPCWSTR name, LPCWSTR program, LPCWSTR arguments, LPCWSTR author);
SUITE_EXPORT BOOL DeleteTask(LPCWSTR name);
SUITE_EXPORT BOOL GetTaskProgramPath(LPCWSTR name, LPWSTR buffer, DWORD size);
