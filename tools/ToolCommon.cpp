/*
 * Supplies the steps the tools run in order: silence logging, send the close request, then drive a
 * frame's close handler, which polls for the process to vanish.
 */
#include "tools/ToolCommon.h"

#include "platform/clock.h"
#include "platform/tlhelp32.h"

bool stConnection::OnExecute(const wxString&, const void*, size_t, wxIPCFormat) { return true; }

wxConnectionBase* stClient::OnMakeConnection() { return new stConnection; }

void SendClose(wxConnectionBase* connection) {
  static const char kClose[] = "close";
  connection->Execute(kClose, sizeof kClose, wxIPC_UTF8TEXT);
}

bool IsProcessRunning(const std::string& name) { return platform::ProcessNameRunning(name); }

void WaitForHelperExit() {
  while (IsProcessRunning(KEY_MANAGER_PROCESS)) Sleep(500);
}

void ToolApp::TurnLoggingOff() {
  loggingWasOn_ = wxLog::EnableLogging(false);
  saved_ = true;
}

// The saved_ flag keeps a run that never turned logging off from changing the log setting.
int ToolApp::OnExit() {
  if (saved_) wxLog::EnableLogging(loggingWasOn_);
  saved_ = false;
  return wxApp::OnExit();
}

// ProcessEvent runs the handler before it returns, so this call lasts as long as the handler's
// wait.
void CloseAtOnce(wxFrame* frame) {
  wxCloseEvent close(wxEVT_CLOSE_WINDOW, frame->GetId());
  close.SetEventObject(frame);
  close.SetLoggingOff(true);
  close.SetCanVeto(true);
  frame->GetEventHandler()->ProcessEvent(close);
}
