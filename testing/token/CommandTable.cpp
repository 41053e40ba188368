#include "testing/token/CommandTable.h"

#include "testing/token/CardError.h"

namespace sim_token {

void CommandTable::add(const std::vector<CommandRow>& rows) { rows_.insert(rows_.end(), rows.begin(), rows.end()); }

const CommandRow* CommandTable::find(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint16_t* sw) const {
  bool cla_known = false, ins_known = false;
  for (const CommandRow& row : rows_) {
    if (row.cla != cla) continue;
    cla_known = true;
    if (row.ins != ins) continue;
    ins_known = true;
    if ((row.p1 < 0 || row.p1 == p1) && (row.p2 < 0 || row.p2 == p2)) return &row;
  }
  *sw = !cla_known ? SW_CLA_NOT_SUPPORTED : !ins_known ? SW_INS_NOT_SUPPORTED : SW_WRONG_P1P2;
  return nullptr;
}

bool CommandTable::has_name(const std::string& name) const {
  for (const CommandRow& row : rows_)
    if (name == row.name) return true;
  return false;
}

// Never destroyed: a token in a test process answers until the process is gone, also the calls
// that libraries and their threads make while the process exits.
const CommandTable& CommandTable::standard() {
  static const CommandTable* table = [] {
    auto* t = new CommandTable;
    add_device_commands(*t);
    add_pin_commands(*t);
    add_application_commands(*t);
    add_container_commands(*t);
    add_rsa_commands(*t);
    add_ecc_commands(*t);
    add_session_commands(*t);
    add_digest_commands(*t);
    add_finger_commands(*t);
    return t;
  }();
  return *table;
}

}  // namespace sim_token
