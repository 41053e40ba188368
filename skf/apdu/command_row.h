// Fixed header of one token command, and the object it starts.
#pragma once

#include "skf/apdu/sc_apdu.h"

struct command_row {
  const char* name;  // the command's literal name
  BYTE cla;
  BYTE ins;
  BYTE p1;
  BYTE p2;
  DWORD case_code;
  DWORD timeout_ms;  // 0: the transport's default
};

// A new command object with the row's header and time-out.
sc_apdu_ptr new_command(const command_row& row);
// The same, with P1 and P2 taken from the arguments (low 8 bits).
sc_apdu_ptr new_command(const command_row& row, ULONG p1, ULONG p2);
// A new command object carrying a copy of the data field; null when the data cannot be stored.
sc_apdu_ptr new_command(const command_row& row, ULONG p1, ULONG p2, const BYTE* data, size_t n);

class apdu_work_buffer;
// A new command object carrying the assembled data; null when the assembly failed (the
// input did not fit the work buffer) or the data cannot be stored.
sc_apdu_ptr new_command(const command_row& row, ULONG p1, ULONG p2, const apdu_work_buffer& data);
