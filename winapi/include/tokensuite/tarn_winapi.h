/* The Windows helper library: logon tasks, root certificates of the current user, the MAC address
 * and file versions. C99 and C++.
 *
 * Wide text is UTF-16 (WCHAR is 16-bit). Build with the flags of
 * `pkg-config --cflags --libs Tarn_WinApi`, or load the library with dlopen and look the names up.
 */
#ifndef TOKENSUITE_TARN_WINAPI_H
#define TOKENSUITE_TARN_WINAPI_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define TARN_WINAPI_API __attribute__((visibility("default")))
#else
#define TARN_WINAPI_API
#endif

#ifdef __cplusplus
extern "C" {
typedef char16_t WCHAR;
#else
typedef uint16_t WCHAR;
#endif
typedef uint8_t BYTE;
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;

/* Root certificates of the current user (blobs: DER, Base64 or a PKCS #7 bundle, whose first
 * certificate counts). */
TARN_WINAPI_API bool SaveCert(const BYTE* blob, DWORD length);
TARN_WINAPI_API bool HasCert(const BYTE* blob, DWORD length);
TARN_WINAPI_API bool DeleteCert(const BYTE* blob, DWORD length);

/* The first up adapter's MAC as 12 lower-case digits (wide; the buffer holds 16 characters) and its
 * first IPv4 address (narrow, within ipv4Size bytes). */
TARN_WINAPI_API bool GetMac(LPWSTR mac, char* ipv4, DWORD ipv4Size);

/* "a.b.c.d" from the file's version resource; the buffer holds 24 characters. */
TARN_WINAPI_API bool GetFileVersion(LPCWSTR path, LPWSTR buffer);

/* Logon tasks of the Task Scheduler, in its root folder. Failures show a message box naming the step.
 * NewTask replaces a task of the same name; GetTaskProgramPath answers TRUE without writing the buffer
 * for a missing task, and needs room for the path and its terminator (size in characters). */
TARN_WINAPI_API BOOL NewTask(LPCWSTR name, LPCWSTR program, LPCWSTR arguments, LPCWSTR author);
TARN_WINAPI_API BOOL DeleteTask(LPCWSTR name);
TARN_WINAPI_API BOOL GetTaskProgramPath(LPCWSTR name, LPWSTR buffer, DWORD size);

#ifdef __cplusplus
}
#endif

#endif
