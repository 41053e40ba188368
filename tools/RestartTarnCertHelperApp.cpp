// restart: asks the key manager to close over DDE, waits until it is gone and starts it again.
#include "tools/RestartTarnCertHelperFrame.h"
#include "tools/ToolCommon.h"

class RestartTarnCertHelperApp : public wxApp {
 public:
  bool OnInit() override {
    loggingWasOn_ = wxLog::EnableLogging(false);
    saved_ = true;
    auto* client = new stClient;
    wxConnectionBase* connection = client->MakeConnection("localhost", KEY_MANAGER_DDE_NAME, KEY_MANAGER_DDE_NAME);
    if (connection) SendClose(connection);
    delete client;
    auto* frame = new RestartTarnCertHelperFrame;
    wxCloseEvent close(wxEVT_CLOSE_WINDOW, frame->GetId());
    close.SetEventObject(frame);
    close.SetLoggingOff(true);
    close.SetCanVeto(true);
    frame->GetEventHandler()->ProcessEvent(close);
    return true;
  }

  int OnExit() override {
    if (saved_) wxLog::EnableLogging(loggingWasOn_);
    saved_ = false;
    return wxApp::OnExit();
  }

 private:
  bool loggingWasOn_ = true;
  bool saved_ = false;
};

wxIMPLEMENT_APP(RestartTarnCertHelperApp);
