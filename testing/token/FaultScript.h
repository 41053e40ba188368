// Faults injected into a simulated token, from a small text script, one rule a line:
//
//   sw <command> <n|*> <SW>   the n-th (or every) command of that kind answers SW without running
//   busy <command> <count>    the first count commands of that kind answer 6F01 ("not finished")
//   remove_after <n>          the token is taken out after answering its n-th command
//   slow <command> <ms>       every command of that kind is answered ms milliseconds late
//
// <command> is a command name ("VerifyPin"), "ins:XX" for an instruction byte, or "*".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim_token {

class FaultScript {
 public:
  // Throws std::invalid_argument naming the line on a bad rule or an unknown command name.
  static FaultScript parse(const std::string& text);

  // Before a command runs: the status word to answer instead, if a rule says so.
  std::optional<uint16_t> intercept(const std::string& name, uint8_t ins);
  // How long the token takes over a command before it answers, in milliseconds.
  unsigned delay_ms(const std::string& name, uint8_t ins) const;
  // After a command was answered (count of commands so far): true when the token is to be taken out.
  bool remove_now(size_t commands_answered) const;
  bool empty() const { return rules_.empty() && !remove_after_; }

 private:
  struct Rule {
    bool busy = false;
    unsigned delay_ms = 0;  // slow: the answer comes this late, and no other one
    std::string command;
    unsigned nth = 0;       // 0: every one
    unsigned count = 0;     // busy: answers left
    uint16_t sw = 0;
    unsigned seen = 0;
  };
  static bool matches(const Rule& rule, const std::string& name, uint8_t ins);

  std::vector<Rule> rules_;
  std::optional<size_t> remove_after_;
};

}  // namespace sim_token
