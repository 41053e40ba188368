// Debugger output and the event log. Both are kept in memory for tests to read (the newest 10000
// entries of each), written to stderr when TOKENSUITE_DEBUG_STDERR is set to anything but "0", and
// appended to the file named by TOKENSUITE_DEBUG_FILE when that is set. Each module has its own
// in-memory capture; the file gathers the output of every module.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/types.h"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

void OutputDebugStringA(LPCSTR lpOutputString);
void OutputDebugStringW(LPCWSTR lpOutputString);

HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName);
HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
BOOL DeregisterEventSource(HANDLE hEventLog);
BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                  WORD wNumStrings, DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData);
BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                  WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData);

namespace platform {

struct EventLogRecord {
  std::string source;  // UTF-8
  WORD type;
  WORD category;
  DWORD eventId;
  std::vector<std::string> strings;  // UTF-8
  std::vector<BYTE> data;
};

// Debugger output of this module, one entry per call, in UTF-8.
std::vector<std::string> DebugOutput();
void ClearDebugOutput();
// Event log records of this module.
std::vector<EventLogRecord> EventLog();
void ClearEventLog();

}  // namespace platform
