/*
 * Maps Windows-style sessions and user tokens onto logind's session files and the passwd database.
 * WTSQueryUserToken reads a session's file, looks up its user and stores both in a TokenObject
 * behind a handle. The other token calls find that object again by handle to copy it, change its
 * session number or build an environment block from it. Failures are reported through
 * SetLastError.
 */
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "../core/kernel_text.h"
#include "platform/paths.h"
#include "platform/wtsapi.h"
#include "session_token.h"

namespace platform {
namespace system {
namespace {

using Values = std::map<std::string, std::string>;

// A file that cannot be opened gives an empty map, which callers take as no such session. Each
// line splits at its first '=', so a value may contain more of them, and a repeated key keeps its
// last value.
Values ReadKeyValues(const std::string& path) {
  Values values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    // A line in which '=' was found has at least one character, so line[0] is valid.
    if (eq != std::string::npos && line[0] != '#') values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

bool NumericId(const std::string& text, DWORD* id) {
  // Nine digits at most keeps the value within a DWORD without an overflow check: 999999999 is
  // below 4294967295. On failure *id is left unset.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *id = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

// The session's state file values, or empty when there is no such session.
Values SessionValues(DWORD id) { return ReadKeyValues(LogindStateDirectory() + "/sessions/" + std::to_string(id)); }

// Fills the token's user fields. The strings that getpwuid_r returns point into buffer, so they
// are copied into the token before it goes away.
bool PasswdEntry(uid_t uid, TokenObject* token) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 when there is no fixed limit; a default size is used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  token->uid = found->pw_uid;
  token->gid = found->pw_gid;
  token->user = found->pw_name;
  token->home = found->pw_dir;
  // An empty shell field in the passwd database means /bin/sh.
  token->shell = found->pw_shell && *found->pw_shell ? found->pw_shell : "/bin/sh";
  return true;
}

}  // namespace

std::shared_ptr<TokenObject> FindToken(HANDLE handle) { return kernel::FindHandleAs<TokenObject>(handle); }

std::vector<gid_t> TokenGroups(const TokenObject& token) {
  // When the array is too small, getgrouplist returns -1 and stores the number needed in count, so
  // the loop grows the array and asks again. On success count is the number found, which also
  // includes token.gid.
  int count = 64;
  std::vector<gid_t> groups(count);
  while (getgrouplist(token.user.c_str(), token.gid, groups.data(), &count) < 0) groups.resize(count + 1);
  groups.resize(count);
  return groups;
}

}  // namespace system

std::string LogindStateDirectory() {
  // A sessions directory under the configuration root takes precedence over the system's own.
  std::string local = ConfigRoot() + "/run/systemd";
  struct stat info;
  if (stat((local + "/sessions").c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return local;
  return "/run/systemd";
}

bool TokenUserId(HANDLE token, DWORD* uid) {
  auto object = system::FindToken(token);
  if (!object || !uid) return false;
  *uid = object->uid;
  return true;
}

}  // namespace platform

using platform::system::TokenObject;

BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId) {
  if (!pSessionId) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  // The session comes from this process's own environment, so it can be told for no other process.
  // A missing or non-numeric XDG_SESSION_ID still succeeds, with session 0.
  if (dwProcessId != static_cast<DWORD>(getpid())) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
  const char* session = std::getenv("XDG_SESSION_ID");
  DWORD id = 0;
  *pSessionId = session && platform::system::NumericId(session, &id) ? id : 0;
  return TRUE;
}

DWORD WTSGetActiveConsoleSessionId() {
  std::string folder = platform::LogindStateDirectory() + "/sessions";
  DIR* dir = opendir(folder.c_str());
  // 0xFFFFFFFF is the documented result for no active console session.
  if (!dir) return 0xFFFFFFFFu;
  DWORD found = 0xFFFFFFFFu;
  while (dirent* entry = readdir(dir)) {
    DWORD id;
    // Drops "." and ".." as well as names that are not plain numbers, such as "c2", which a DWORD
    // cannot hold.
    if (!platform::system::NumericId(entry->d_name, &id)) continue;
    auto values = platform::system::SessionValues(id);
    // A key missing from the file reads as an empty string here, so that session simply does not
    // match.
    if (values["SEAT"] == "seat0" && values["ACTIVE"] == "1") {
      found = id;
      break;
    }
  }
  closedir(dir);
  return found;
}

BOOL WTSQueryUserToken(ULONG SessionId, PHANDLE phToken) {
  if (!phToken) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  auto values = platform::system::SessionValues(SessionId);
  DWORD uid;
  if (values.empty() || !platform::system::NumericId(values["UID"], &uid)) return SetLastError(ERROR_NO_TOKEN), FALSE;
  // Only root or the session's own user may obtain the token.
  if (geteuid() != 0 && geteuid() != uid) return SetLastError(ERROR_PRIVILEGE_NOT_HELD), FALSE;
  auto token = std::make_shared<TokenObject>();
  if (!platform::system::PasswdEntry(uid, token.get())) return SetLastError(ERROR_NO_TOKEN), FALSE;
  token->sessionId = SessionId;
  token->sessionValues = values;
  *phToken = platform::kernel::AddHandle(token);
  return TRUE;
}

// The new handle gets its own copy of the object, so a later SetTokenInformation on it leaves the
// existing token as it was. The access, security and type arguments have no effect.
BOOL DuplicateTokenEx(HANDLE hExistingToken, DWORD, LPSECURITY_ATTRIBUTES, SECURITY_IMPERSONATION_LEVEL,
                      TOKEN_TYPE, PHANDLE phNewToken) {
  auto token = platform::system::FindToken(hExistingToken);
  if (!token) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  if (!phNewToken) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  *phNewToken = platform::kernel::AddHandle(std::make_shared<TokenObject>(*token));
  return TRUE;
}

BOOL SetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength) {
  auto token = platform::system::FindToken(TokenHandle);
  if (!token) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  if (TokenInformationClass != TokenSessionId) return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
  if (!TokenInformation || TokenInformationLength < sizeof(DWORD)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  // This changes the object itself, so whoever holds the same object sees the new number. The
  // session values read when the token was made stay as they are.
  std::memcpy(&token->sessionId, TokenInformation, sizeof(DWORD));
  return TRUE;
}

BOOL CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL bInherit) {
  if (!lpEnvironment) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  auto token = platform::system::FindToken(hToken);
  if (!token) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  // Inherited variables go in first and the token's own values after them, so the user's HOME,
  // PATH and the rest replace those of the calling process.
  std::map<std::string, std::string> env;
  if (bInherit)
    for (char** item = environ; item && *item; ++item) {
      const char* eq = std::strchr(*item, '=');
      if (eq) env[std::string(*item, static_cast<size_t>(eq - *item))] = eq + 1;
    }
  env["HOME"] = token->home;
  env["USER"] = token->user;
  env["LOGNAME"] = token->user;
  env["SHELL"] = token->shell;
  env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  env["XDG_RUNTIME_DIR"] = "/run/user/" + std::to_string(token->uid);
  env["XDG_SESSION_ID"] = std::to_string(token->sessionId);
  env["XDG_SEAT"] = "seat0";
  auto display = token->sessionValues.find("DISPLAY");
  // Without a display in the session's file, an inherited DISPLAY stays in place.
  if (display != token->sessionValues.end() && !display->second.empty()) env["DISPLAY"] = display->second;
  std::u16string block;
  for (const auto& item : env) {
    block += platform::text::Utf8ToUtf16(item.first + "=" + item.second);
    block += u'\0';
  }
  // Each entry ends with a null and one more ends the block: "A=1", null, "B=2", null, null makes
  // 9 characters, or 18 bytes.
  block += u'\0';
  // Allocated with malloc because DestroyEnvironmentBlock releases it with free.
  auto* out = static_cast<char16_t*>(std::malloc(block.size() * sizeof(char16_t)));
  if (!out) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), FALSE;
  std::memcpy(out, block.data(), block.size() * sizeof(char16_t));
  *lpEnvironment = out;
  return TRUE;
}

BOOL DestroyEnvironmentBlock(LPVOID lpEnvironment) {
  std::free(lpEnvironment);
  return TRUE;
}
