// A DDE server double for the restart and stop tools: serves one service name, appends
// "ready <service> <pid>", "execute <service> <format> <hex bytes>" and "exit <service>" lines to the
// file named by IPC_DOUBLE_RECORD, and exits a set time after it received "close".
// Usage: <program> [service, default "tarn_cert_helper"] [exit after ms, default 1]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/app.h>
#include <wx/timer.h>

#include "platform/wx_dde.h"

namespace {

std::string g_service;
std::string g_record;
long g_exitAfterMs = 0;

void Record(const std::string& line) {
  if (FILE* out = std::fopen(g_record.c_str(), "a")) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
  }
}

class ExitTimer : public wxTimer {
 public:
  void Notify() override {
    Record("exit " + g_service);
    wxAppConsole::GetInstance()->ExitMainLoop();
  }
};

ExitTimer* g_timer = nullptr;

class DoubleConnection : public wxDDEConnection {
 public:
  bool OnExecute(const wxString&, const void* data, size_t size, wxIPCFormat format) override {
    std::string hex;
    char byte[3];
    for (size_t i = 0; i < size; ++i) {
      std::snprintf(byte, sizeof byte, "%02x", static_cast<const unsigned char*>(data)[i]);
      hex += byte;
    }
    Record("execute " + g_service + " " + std::to_string(static_cast<int>(format)) + " " + hex);
    if (size >= 5 && std::string(static_cast<const char*>(data), 5) == "close" && !g_timer->IsRunning())
      g_timer->StartOnce(static_cast<int>(g_exitAfterMs > 0 ? g_exitAfterMs : 1));
    return true;
  }
};

class DoubleServer : public wxDDEServer {
 public:
  wxConnectionBase* OnAcceptConnection(const wxString&) override { return new DoubleConnection; }
};

class DoubleApp : public wxAppConsole {
 public:
  bool OnInit() override {
    const char* record = std::getenv("IPC_DOUBLE_RECORD");
    if (!record) return false;
    g_record = record;
    g_service = argc > 1 ? argv[1].utf8_string() : "tarn_cert_helper";
    g_exitAfterMs = argc > 2 ? std::stol(argv[2].utf8_string()) : 1;
    g_timer = new ExitTimer;
    server_ = new DoubleServer;
    if (!server_->Create(g_service)) return false;
    Record("ready " + g_service + " " + std::to_string(getpid()));
    return true;
  }
  int OnExit() override {
    delete server_;
    delete g_timer;
    return 0;
  }

 private:
  DoubleServer* server_ = nullptr;
};

}  // namespace

wxIMPLEMENT_APP_CONSOLE(DoubleApp);
