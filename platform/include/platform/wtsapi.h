// Sessions and user tokens. The console session is logind's active session on seat0, read from the
// state files in <root>/run/systemd/sessions when that folder exists, else in /run/systemd/sessions;
// a session ID is logind's numeric session name. A token is a handle that carries the session's
// user (IDs, groups, passwd entry) and session values; CloseHandle releases it.
#pragma once

#include <string>

#include "platform/kernel.h"
#include "platform/types.h"

#ifndef ERROR_NO_TOKEN
#define ERROR_NO_TOKEN 1008L
#endif
#ifndef ERROR_PRIVILEGE_NOT_HELD
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#endif

#define MAXIMUM_ALLOWED 0x02000000L
#define TOKEN_ALL_ACCESS 0x000F01FFL

typedef enum _SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous,
  SecurityIdentification,
  SecurityImpersonation,
  SecurityDelegation
} SECURITY_IMPERSONATION_LEVEL;

typedef enum _TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation } TOKEN_TYPE;

typedef enum _TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenSessionId = 12 } TOKEN_INFORMATION_CLASS;

// The session of the calling process: its logind session (XDG_SESSION_ID) when numeric, else 0, the
// session of services. Other processes: ERROR_ACCESS_DENIED.
BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId);
// 0xFFFFFFFF when no session is active on seat0.
DWORD WTSGetActiveConsoleSessionId();
// The user token of a session: ERROR_NO_TOKEN when no such session or it has no user. A caller that
// is not root gets only a session of its own user (else ERROR_PRIVILEGE_NOT_HELD).
BOOL WTSQueryUserToken(ULONG SessionId, PHANDLE phToken);
BOOL DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess, LPSECURITY_ATTRIBUTES lpTokenAttributes,
                      SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType, PHANDLE phNewToken);
// Only TokenSessionId (a DWORD) can be set.
BOOL SetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                         LPVOID TokenInformation, DWORD TokenInformationLength);
// A UTF-16 block "NAME=value\0...\0\0" for the token's user: HOME, USER, LOGNAME, SHELL, PATH and the
// session's XDG_RUNTIME_DIR, XDG_SESSION_ID, XDG_SEAT and DISPLAY; bInherit adds the caller's
// environment beneath them.
BOOL CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL bInherit);
BOOL DestroyEnvironmentBlock(LPVOID lpEnvironment);

namespace platform {

// The user ID of a token's user.
bool TokenUserId(HANDLE token, DWORD* uid);
// The folder of logind's state files in use.
std::string LogindStateDirectory();

}  // namespace platform
