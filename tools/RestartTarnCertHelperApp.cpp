// restart: asks the key manager to close over DDE, waits until it is gone and starts it again.
#include "tools/RestartTarnCertHelperFrame.h"
#include "tools/ToolCommon.h"

class RestartTarnCertHelperApp : public ToolApp {
 public:
  bool OnInit() override {
    TurnLoggingOff();
    auto* client = new stClient;
    wxConnectionBase* connection = client->MakeConnection("localhost", KEY_MANAGER_DDE_NAME, KEY_MANAGER_DDE_NAME);
    if (connection) SendClose(connection);
    delete client;
    CloseAtOnce(new RestartTarnCertHelperFrame);
    return true;
  }
};

wxIMPLEMENT_APP(RestartTarnCertHelperApp);
