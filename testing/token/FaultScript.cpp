/*
 * Turns a fault script into rules and applies them to the commands a token receives. parse checks
 * command names and numbers up front, so matching can rely on them later. intercept advances the
 * rules' counters and so must be called once per command, while delay_ms and remove_now change
 * nothing.
 */
#include "testing/token/FaultScript.h"

#include <sstream>
#include <stdexcept>

#include "testing/token/CommandTable.h"

namespace sim_token {

namespace {

// Accepts the word only if stoul used all of it, so 12x is refused instead of being read as 12.
unsigned long number(const std::string& word, int base) {
  size_t used = 0;
  unsigned long v = std::stoul(word, &used, base);
  if (used != word.size()) throw std::invalid_argument("not a number: " + word);
  return v;
}

void check_command(const std::string& command) {
  if (command == "*") return;
  if (command.rfind("ins:", 0) == 0) {
    // Six characters leave at most two hex digits, as in ins:B2. The value check still matters,
    // because stoul reads -1 as a huge number.
    if (command.size() > 6 || number(command.substr(4), 16) > 0xFF) throw std::invalid_argument("bad instruction " + command);
    return;
  }
  if (!CommandTable::standard().has_name(command)) throw std::invalid_argument("unknown command " + command);
}

}  // namespace

FaultScript FaultScript::parse(const std::string& text) {
  FaultScript script;
  std::istringstream in(text);
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string verb;
    // Blank and comment-only lines are skipped but still counted, so error messages name the right
    // line.
    if (!(words >> verb)) continue;
    try {
      Rule rule;
      std::string a, b, extra;
      if (verb == "sw") {
        std::string sw;
        if (!(words >> rule.command >> a >> sw) || (words >> extra)) throw std::invalid_argument("sw <command> <n|*> <SW>");
        rule.nth = a == "*" ? 0 : static_cast<unsigned>(number(a, 10));
        // Zero already stands for * in nth, so a written 0 has to be refused.
        if (a != "*" && rule.nth == 0) throw std::invalid_argument("commands count from 1");
        unsigned long v = number(sw, 16);
        if (v > 0xFFFF) throw std::invalid_argument("status word out of range");
        rule.sw = static_cast<uint16_t>(v);
      } else if (verb == "busy") {
        if (!(words >> rule.command >> a) || (words >> extra)) throw std::invalid_argument("busy <command> <count>");
        rule.busy = true;
        rule.count = static_cast<unsigned>(number(a, 10));
        rule.sw = 0x6F01;
      } else if (verb == "slow") {
        if (!(words >> rule.command >> a) || (words >> extra)) throw std::invalid_argument("slow <command> <ms>");
        rule.delay_ms = static_cast<unsigned>(number(a, 10));
      } else if (verb == "remove_after") {
        if (!(words >> a) || (words >> extra)) throw std::invalid_argument("remove_after <n>");
        script.remove_after_ = number(a, 10);
        // This is a setting of the whole script, not a rule, so it skips the command check; a
        // later line replaces an earlier one.
        continue;
      } else {
        throw std::invalid_argument("unknown rule " + verb);
      }
      check_command(rule.command);
      script.rules_.push_back(rule);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("fault script line " + std::to_string(line_no) + ": " + e.what());
    } catch (const std::out_of_range&) {
      throw std::invalid_argument("fault script line " + std::to_string(line_no) + ": number out of range");
    }
  }
  return script;
}

bool FaultScript::matches(const Rule& rule, const std::string& name, uint8_t ins) {
  if (rule.command == "*") return true;
  if (rule.command.rfind("ins:", 0) == 0) return number(rule.command.substr(4), 16) == ins;
  return rule.command == name;
}

// The first rule in script order that has an answer wins, yet later matching rules still count the
// command. With busy VerifyPin 2 followed by sw VerifyPin 3 6983, the first two commands answer
// 6F01 and the third answers 6983.
std::optional<uint16_t> FaultScript::intercept(const std::string& name, uint8_t ins) {
  std::optional<uint16_t> answer;
  for (Rule& rule : rules_) {
    if (rule.delay_ms || !matches(rule, name, ins)) continue;
    ++rule.seen;
    // Stopping here also keeps a later busy rule from using up one of its answers.
    if (answer) continue;
    if (rule.busy) {
      if (rule.count) {
        --rule.count;
        answer = rule.sw;
      }
    } else if (rule.nth == 0 || rule.nth == rule.seen) {
      answer = rule.sw;
    }
  }
  return answer;
}

unsigned FaultScript::delay_ms(const std::string& name, uint8_t ins) const {
  unsigned delay = 0;
  for (const Rule& rule : rules_)
    if (rule.delay_ms && matches(rule, name, ins)) delay += rule.delay_ms;
  return delay;
}

bool FaultScript::remove_now(size_t commands_answered) const {
  return remove_after_ && commands_answered >= *remove_after_;
}

}  // namespace sim_token
