#include "tools/RestartTarnCertHelperFrame.h"

#include <wx/filename.h>

#include "platform/codepage.h"
#include "platform/module.h"
#include "tools/ToolCommon.h"
#include "tools/logo.xpm"

RestartTarnCertHelperFrame::RestartTarnCertHelperFrame() : wxFrame(nullptr, wxID_ANY, "RestartTarnCertHelper") {
  SetIcon(wxIcon(logo_xpm));
  Bind(wxEVT_CLOSE_WINDOW, &RestartTarnCertHelperFrame::OnClose, this);
}

void RestartTarnCertHelperFrame::OnClose(wxCloseEvent&) {
  WaitForHelperExit();
  StartHelper();
  Destroy();
}

wxString GetExePath() {
  WCHAR path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::u16string text = path;
  size_t cut = text.find_last_of(u"/\\");
  if (cut != std::u16string::npos) text.resize(cut);
  return wxString::FromUTF8(platform::WideToMultiByte(CP_UTF8, text));
}

bool RunCommand(const wxString& program, const wxString& arguments) {
  // wxExecute answers a process ID even when the program cannot start (the child it forks fails to
  // run it), so a program that is not there to run counts as a failed start: process ID 0. The path
  // is quoted, so that blanks in it cannot name another program.
  const int flags = wxEXEC_ASYNC | wxEXEC_HIDE_CONSOLE | wxEXEC_MAKE_GROUP_LEADER;
  long pid = wxFileName::IsFileExecutable(program) ? wxExecute("\"" + program + "\" " + arguments, flags) : 0;
  if (pid == 0)
    wxMessageBox(wxString::Format(wxString::FromUTF8("启动锁舟失败（%d）,请手动启动！"), static_cast<int>(pid)),
                 wxString::FromUTF8("塔恩CA锁舟安装程序"), wxOK | wxICON_ERROR | wxSTAY_ON_TOP);
  return pid != 0;
}

void StartHelper() {
  wxString path = GetExePath() + wxFileName::GetPathSeparator() + KEY_MANAGER_PROCESS;
  RunCommand(path, wxEmptyString);
}
