// The command set of this build: the core's builders and the UpdateApplication command.
#pragma once

#include "skf/apdu/sc_apdu_builder.h"

class hid_apdu_builder : public sc_apdu_builder {
 public:
  // C0 62 00 00, case 0x13: the application ID (BE16) followed by the application record. Null
  // when the record does not fit the command.
  static sc_apdu_ptr UpdateApplication(ULONG app_id, const BYTE* record, ULONG length);
};
