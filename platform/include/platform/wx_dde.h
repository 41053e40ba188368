// DDE for wxWidgets programs: wxDDEClient, wxDDEServer and wxDDEConnection over wx's socket IPC, with
// the same interface. A DDE service name is a Unix socket of that name in the user's runtime folder
// ($XDG_RUNTIME_DIR when it is the user's own and closed to others, else <root>/run/dde-<uid>, made
// 0700); the host must be "localhost". Header only: only wxWidgets programs include it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <wx/sckipc.h>

#include "platform/paths.h"

namespace platform {

// The folder of the DDE sockets, or "" when no safe one exists.
inline std::string DdeSocketFolder() {
  auto privateFolder = [](const std::string& folder) {
    struct stat info;
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
  };
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/' && privateFolder(runtime)) return runtime;
  std::string folder = ConfigRoot() + "/run";
  mkdir(folder.c_str(), 0755);
  folder += "/dde-" + std::to_string(geteuid());
  mkdir(folder.c_str(), 0700);
  return privateFolder(folder) ? folder : std::string();
}

// The socket path of a service name; names with a separator are refused ("").
inline wxString DdeSocketPath(const wxString& service) {
  std::string folder = DdeSocketFolder();
  std::string name = service.utf8_string();
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return wxString();
  return wxString::FromUTF8(folder + "/" + name);
}

}  // namespace platform

class wxDDEConnection : public wxTCPConnection {
 public:
  wxDDEConnection() = default;
};

class wxDDEClient : public wxTCPClient {
 public:
  wxConnectionBase* MakeConnection(const wxString& host, const wxString& service, const wxString& topic) override {
    wxString path = platform::DdeSocketPath(service);
    struct stat info;
    // No server of that name: no connection, at once.
    if (host != "localhost" || path.empty() || stat(path.utf8_string().c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
      return nullptr;
    return wxTCPClient::MakeConnection(host, path, topic);
  }
};

class wxDDEServer : public wxTCPServer {
 public:
  bool Create(const wxString& service) override {
    wxString path = platform::DdeSocketPath(service);
    return !path.empty() && wxTCPServer::Create(path);
  }
};
