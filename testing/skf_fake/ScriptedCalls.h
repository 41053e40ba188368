// The call log and scripted failures of a fake library: each call is logged with its arguments and
// counted, and answers the failure code set for its function (on every call, or on its nth one).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fakecalls {

class ScriptedCalls {
 public:
  // Logs the call and answers its scripted failure (0 otherwise).
  uint32_t Enter(const std::string& function, const std::string& arguments) {
    int n = ++counts_[function];
    log_.push_back(function + "(" + arguments + ")");
    auto found = failures_.find(function);
    if (found == failures_.end()) return 0;
    if (found->second.nth == 0 || found->second.nth == n) return found->second.code;
    return 0;
  }

  // Code 0 takes the failure back; nth 0 fails every call.
  void Fail(const std::string& function, uint32_t code, int nth) { failures_[function] = Failure{code, nth}; }
  void RestartCount(const std::string& function) { counts_[function] = 0; }

  int Count(const std::string& function) const {
    auto found = counts_.find(function);
    return found == counts_.end() ? 0 : found->second;
  }
  const std::vector<std::string>& Log() const { return log_; }

  void Clear() {
    failures_.clear();
    counts_.clear();
    log_.clear();
  }

 private:
  struct Failure {
    uint32_t code;
    int nth;
  };
  std::map<std::string, Failure> failures_;
  std::map<std::string, int> counts_;
  std::vector<std::string> log_;
};

}  // namespace fakecalls
