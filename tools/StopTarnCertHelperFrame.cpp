/*
 * Blocks inside the close handler until the key manager's process is gone, and only then destroys
 * the frame.
 */
#include "tools/StopTarnCertHelperFrame.h"

#include "tools/ToolCommon.h"
#include "tools/logo.xpm"

StopTarnCertHelperFrame::StopTarnCertHelperFrame() : wxFrame(nullptr, wxID_ANY, "StopTarnCertHelper") {
  SetIcon(wxIcon(logo_xpm));
  Bind(wxEVT_CLOSE_WINDOW, &StopTarnCertHelperFrame::OnClose, this);
}

void StopTarnCertHelperFrame::OnClose(wxCloseEvent&) {
  WaitForHelperExit();
  Destroy();
}
