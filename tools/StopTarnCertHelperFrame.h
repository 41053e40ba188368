// The stop tool's hidden frame: its close handler waits until the key manager is gone.
#pragma once

#include <wx/wx.h>

class StopTarnCertHelperFrame : public wxFrame {
 public:
  StopTarnCertHelperFrame();

 private:
  void OnClose(wxCloseEvent& event);
};
