// The restart tool's hidden frame: its close handler waits for the key manager and starts it again.
#pragma once

#include <wx/wx.h>

class RestartTarnCertHelperFrame : public wxFrame {
 public:
  RestartTarnCertHelperFrame();

 private:
  void OnClose(wxCloseEvent& event);
};

// The folder of the running executable.
wxString GetExePath();
// Runs the program asynchronously; true when a process ID came back.
bool RunCommand(const wxString& program, const wxString& arguments);
// Starts the key manager from the tool's folder; a failure shows a box.
void StartHelper();
