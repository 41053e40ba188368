/*
 * Keeps the status of each service in a small text file, so that other processes can read what a
 * running service last reported. All paths are built from the configuration root and the service
 * name. A reader combines ReadState with ProcessAlive, because the file can outlive the process
 * whose pid it holds.
 */
#include "service_state.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace platform {

std::string ServiceUnitDirectory() { return ConfigRoot() + "/etc/systemd/system"; }
std::string ServiceStateDirectory() { return ConfigRoot() + "/run/services"; }

namespace service {

std::string StateFilePath(const std::string& name) { return ServiceStateDirectory() + "/" + name + ".status"; }
std::string StopMarkPath(const std::string& name) { return ServiceStateDirectory() + "/" + name + ".stop"; }
std::string UnitFilePath(const std::string& name) { return ServiceUnitDirectory() + "/" + name + ".service"; }
std::string EnableLinkPath(const std::string& name) {
  return ServiceUnitDirectory() + "/multi-user.target.wants/" + name + ".service";
}

bool WriteState(const std::string& name, const ServiceState& state) {
  std::string folder = ServiceStateDirectory();
  // A directory that already exists makes mkdir fail harmlessly; a real problem shows up when the
  // file is opened.
  mkdir((ConfigRoot() + "/run").c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  std::string path = StateFilePath(name);
  // The line is written to a file named after this process and then renamed over the old one, so a
  // reader sees either the old status or the new one, never half a line.
  std::string temp = path + "." + std::to_string(getpid()) + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    out << state.state << ' ' << state.checkPoint << ' ' << state.exitCode << ' ' << state.pid << '\n';
    // Flushing here catches a failed write, such as on a full disk, before the good file is
    // replaced.
    if (!out.flush()) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

bool ReadState(const std::string& name, ServiceState* state) {
  std::ifstream in(StateFilePath(name));
  long long pid = 0;
  // The order matches WriteState: "4 0 0 1234" is state 4, checkpoint 0, exit code 0 and pid 1234.
  // On false, *state may be partly overwritten.
  if (!(in >> state->state >> state->checkPoint >> state->exitCode >> pid)) return false;
  state->pid = static_cast<pid_t>(pid);
  return true;
}

bool ProcessAlive(pid_t pid) {
  // kill gives zero and negative pids a different meaning, addressing process groups, so they must
  // not reach it.
  if (pid <= 0) return false;
  // EPERM means the process exists but belongs to someone else.
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter follows the parenthesised command name, which may itself contain ')', hence
  // the search from the end. In "12 (a) b) Z 1" the last ')' is followed by a space and then Z, a
  // zombie.
  size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

bool ValidServiceName(const std::string& name) {
  // A name that passes holds no '/', so the path functions above keep it directly inside their
  // directories.
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
              c == '_' || c == '.' || c == '-' || c == '@';
    if (!ok) return false;
  }
  return true;
}

}  // namespace service
}  // namespace platform
