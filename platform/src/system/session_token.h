// The kernel object behind a user token.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "../core/kernel_object.h"

namespace platform {
namespace system {

class TokenObject : public kernel::KernelObject {
 public:
  kernel::Take TryTake() override { return kernel::Take::kNo; }
  bool Ready() override { return false; }

  uid_t uid = 0;
  gid_t gid = 0;
  std::string user;
  std::string home;
  std::string shell;
  DWORD sessionId = 0;
  std::map<std::string, std::string> sessionValues;  // the session's state file
};

std::shared_ptr<TokenObject> FindToken(HANDLE handle);
// Supplementary groups of the token's user.
std::vector<gid_t> TokenGroups(const TokenObject& token);

}  // namespace system
}  // namespace platform
