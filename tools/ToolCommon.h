// What the restart and stop tools share: the DDE client, the key manager's names and the wait.
#pragma once

#include <string>

#include <wx/wx.h>

#include "platform/wx_dde.h"

#define KEY_MANAGER_DDE_NAME "tarn_cert_helper"
#define SECOND_DDE_NAME "myapp"
#define KEY_MANAGER_PROCESS "TarnCertHelper.exe"

class stConnection : public wxDDEConnection {
 public:
  bool OnExecute(const wxString& topic, const void* data, size_t size, wxIPCFormat format) override;
};

class stClient : public wxDDEClient {
 public:
  wxConnectionBase* OnMakeConnection() override;
};

// The tools' application base: logging is turned off by OnInit and restored by OnExit.
class ToolApp : public wxApp {
 public:
  int OnExit() override;

 protected:
  void TurnLoggingOff();

 private:
  bool loggingWasOn_ = true;
  bool saved_ = false;
};

// Lets the frame handle a close event at once (logging off, may be vetoed).
void CloseAtOnce(wxFrame* frame);
// Sends "close" with its terminating zero as UTF-8 text.
void SendClose(wxConnectionBase* connection);
// Whether a process of that executable name runs (compared exactly, case included).
bool IsProcessRunning(const std::string& name);
// Polls every 500 ms until the key manager's process is gone; no time limit.
void WaitForHelperExit();
