// The simulated token as an in-process device: APDUs in, answers out, with faults, removal and a log.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/token/Bytes.h"
#include "testing/token/Card.h"
#include "testing/token/FaultScript.h"
#include "testing/token/Profile.h"

namespace sim_token {

struct LogEntry {
  std::string name;        // command name, "" when no command row matched
  Bytes command;
  Bytes reply;             // empty when the token was out
};

class SimToken {
 public:
  SimToken();                                  // the default profile: no applications
  explicit SimToken(const Profile& profile);

  // Replace the card with a fresh one from a profile (file, text or value); the log is kept.
  void load_profile(const std::string& path);
  void load_profile_text(const std::string& text);
  void set_profile(const Profile& profile);
  // Install a fault script (replacing the previous one); throws std::invalid_argument.
  void fault_script(const std::string& text);
  void clear_faults();

  // One command APDU; the answer with SW1 SW2, or an empty vector when the token is out.
  Bytes transmit(const Bytes& apdu);
  // Answer to reset: direct convention, T=1, historical bytes "VelkaBrioC".
  static Bytes atr();

  void remove();
  void insert();                               // also a power cycle of the card
  bool present() const;
  void power_cycle();

  // Log of the commands received (also those answered by faults or refused while out).
  size_t command_count() const;
  size_t count_ins(uint8_t ins) const;
  size_t count(const std::string& name) const;
  std::vector<LogEntry> log() const;
  void clear_log();

  // Direct access to the card's state for tests; not to be used while another thread transmits.
  Card& card() { return *card_; }

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<Card> card_;
  FaultScript faults_;
  bool present_ = true;
  size_t answered_ = 0;
  std::vector<LogEntry> log_;
};

}  // namespace sim_token
