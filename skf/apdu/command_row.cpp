/*
 * Turns a table row into a command object, each overload building on the simpler one. Any failure
 * gives null, so callers test a single pointer.
 */
#include "skf/apdu/command_row.h"

#include <new>

#include "skf/apdu/apdu_work_buffer.h"

sc_apdu_ptr new_command(const command_row& row) { return new_command(row, row.p1, row.p2); }

sc_apdu_ptr new_command(const command_row& row, ULONG p1, ULONG p2) {
  sc_apdu_ptr apdu(new (std::nothrow) sc_apdu);
  if (!apdu) return nullptr;
  // set_header also clears the time-out, so set_timeout must come after it.
  apdu->set_header(row.case_code, row.cla, row.ins, p1, p2, row.name);
  if (row.timeout_ms != 0) apdu->set_timeout(row.timeout_ms);
  return apdu;
}

sc_apdu_ptr new_command(const command_row& row, ULONG p1, ULONG p2, const BYTE* data, size_t n) {
  sc_apdu_ptr apdu = new_command(row, p1, p2);
  if (apdu && apdu->set_data(data, n) != SC_APDU_OK) return nullptr;
  return apdu;
}

sc_apdu_ptr new_command(const command_row& row, ULONG p1, ULONG p2, const apdu_work_buffer& data) {
  // Stops a partly assembled data field from becoming a command.
  if (!data.ok()) return nullptr;
  return new_command(row, p1, p2, data.data(), data.size());
}
