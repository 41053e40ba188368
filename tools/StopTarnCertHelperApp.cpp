// stop: asks "myapp" and then the key manager to close over DDE and waits until the key manager is gone.
#include "tools/StopTarnCertHelperFrame.h"
#include "tools/ToolCommon.h"

class StopTarnCertHelperApp : public ToolApp {
 public:
  bool OnInit() override {
    TurnLoggingOff();
    auto* client = new stClient;
    wxConnectionBase* keyManager = client->MakeConnection("localhost", KEY_MANAGER_DDE_NAME, KEY_MANAGER_DDE_NAME);
    wxConnectionBase* second = client->MakeConnection("localhost", SECOND_DDE_NAME, SECOND_DDE_NAME);
    if (second) SendClose(second);
    if (keyManager) SendClose(keyManager);
    delete client;
    CloseAtOnce(new StopTarnCertHelperFrame);
    return true;
  }
};

wxIMPLEMENT_APP(StopTarnCertHelperApp);
