// The card's command dispatch: one row per command, matched on CLA (chaining bit masked), INS, P1, P2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/token/Bytes.h"

namespace sim_token {

class Card;

struct Command {
  uint8_t cla = 0;         // without the chaining bit
  uint8_t ins = 0, p1 = 0, p2 = 0;
  uint32_t le = 0;
  Bytes data;              // the data of the (first) command
  Bytes chained;           // the data of the continuation commands of a chain
};

struct Reply {
  Bytes data;
  uint16_t sw = 0x9000;
};

using Handler = void (*)(Card&, const Command&, Reply&);

struct CommandRow {
  uint8_t cla;
  uint8_t ins;
  int p1;                  // -1 matches any
  int p2;                  // -1 matches any
  const char* name;
  Handler handler;
  bool paged;              // long answers are cut into pieces with 6A9E
};

class CommandTable {
 public:
  void add(const std::vector<CommandRow>& rows);
  // The row for the header; nullptr with the status word to answer (6E00, 6D00 or 6A86).
  const CommandRow* find(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint16_t* sw) const;
  bool has_name(const std::string& name) const;
  const std::vector<CommandRow>& rows() const { return rows_; }

  // Every command of the token.
  static const CommandTable& standard();

 private:
  std::vector<CommandRow> rows_;
};

void add_device_commands(CommandTable& table);
void add_pin_commands(CommandTable& table);
void add_application_commands(CommandTable& table);
void add_container_commands(CommandTable& table);
void add_rsa_commands(CommandTable& table);
void add_ecc_commands(CommandTable& table);
void add_session_commands(CommandTable& table);
void add_digest_commands(CommandTable& table);
void add_finger_commands(CommandTable& table);

}  // namespace sim_token
