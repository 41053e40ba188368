// stop: asks "myapp" and then the key manager to close over DDE and waits until the key manager is gone.
#include "tools/StopTarnCertHelperFrame.h"
#include "tools/ToolCommon.h"

class StopTarnCertHelperApp : public wxApp {
 public:
  bool OnInit() override {
    loggingWasOn_ = wxLog::EnableLogging(false);
    saved_ = true;
    auto* client = new stClient;
    wxConnectionBase* keyManager = client->MakeConnection("localhost", KEY_MANAGER_DDE_NAME, KEY_MANAGER_DDE_NAME);
    wxConnectionBase* second = client->MakeConnection("localhost", SECOND_DDE_NAME, SECOND_DDE_NAME);
    if (second) SendClose(second);
    if (keyManager) SendClose(keyManager);
    delete client;
    auto* frame = new StopTarnCertHelperFrame;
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

wxIMPLEMENT_APP(StopTarnCertHelperApp);
