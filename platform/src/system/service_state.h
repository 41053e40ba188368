// The status file that a running service writes and the service control calls read.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/winsvc.h"

namespace platform {
namespace service {

struct ServiceState {
  DWORD state = SERVICE_STOPPED;
  DWORD checkPoint = 0;
  DWORD exitCode = 0;
  pid_t pid = 0;
};

std::string StateFilePath(const std::string& name);
std::string StopMarkPath(const std::string& name);
std::string UnitFilePath(const std::string& name);
std::string EnableLinkPath(const std::string& name);
bool WriteState(const std::string& name, const ServiceState& state);
bool ReadState(const std::string& name, ServiceState* state);
// True while the process exists and is not a zombie.
bool ProcessAlive(pid_t pid);
// Unit names: letters, digits and ":_.-@", at most 255 bytes.
bool ValidServiceName(const std::string& name);

}  // namespace service
}  // namespace platform
