/*
 * Finds helper processes by executable name and ends them. Ending them walks one snapshot of the
 * process list and touches only entries whose name matches and whose owner is the console
 * session's user, so the same program run under another account is left alone.
 */
#include "service/HelperProcesses.h"

#include "platform/codepage.h"
#include "platform/process.h"
#include "platform/tlhelp32.h"
#include "platform/wtsapi.h"

namespace {

std::string AnsiName(const PROCESSENTRY32W& entry) { return platform::WideToMultiByte(CP_ACP, entry.szExeFile); }

// The user of the console session, when there is one.
bool ConsoleUser(DWORD* uid) {
  HANDLE token = nullptr;
  if (!WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token)) return false;
  bool found = platform::TokenUserId(token, uid);
  CloseHandle(token);
  return found;
}

}  // namespace

bool IsHelperRunning() { return platform::ProcessNameRunning(HELPER_PROCESS_NAME); }

bool KillProcessesByName(const std::string& name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  // Process32FirstW requires the structure's size to be filled in beforehand.
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snapshot, &entry)) {
    CloseHandle(snapshot);
    return false;
  }
  DWORD consoleUid = 0;
  bool haveConsoleUser = ConsoleUser(&consoleUid);
  do {
    DWORD owner = 0;
    // In a do-while, continue jumps to the Process32NextW condition, so a skipped entry still
    // advances the walk. Without a console user no entry qualifies, yet the result is true.
    if (AnsiName(entry) != name || !haveConsoleUser || !platform::ProcessOwnerId(entry.th32ProcessID, &owner) ||
        owner != consoleUid)
      continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
    if (!process) continue;
    TerminateProcess(process, 0);
    CloseHandle(process);
  } while (Process32NextW(snapshot, &entry));
  CloseHandle(snapshot);
  return true;
}
