#include "tools/ToolCommon.h"

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/tlhelp32.h"

bool stConnection::OnExecute(const wxString&, const void*, size_t, wxIPCFormat) { return true; }

wxConnectionBase* stClient::OnMakeConnection() { return new stConnection; }

void SendClose(wxConnectionBase* connection) {
  static const char kClose[] = "close";
  connection->Execute(kClose, sizeof kClose, wxIPC_UTF8TEXT);
}

bool IsProcessRunning(const std::string& name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
    found = platform::WideToMultiByte(CP_ACP, entry.szExeFile) == name;
  CloseHandle(snapshot);
  return found;
}

void WaitForHelperExit() {
  while (IsProcessRunning(KEY_MANAGER_PROCESS)) Sleep(500);
}
