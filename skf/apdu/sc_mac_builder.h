// Builders of the MAC commands (a session key on the token). Each returns a new command object,
// or null when its data does not fit the 4096-byte work buffer (or on no memory).
#pragma once

#include "skf/apdu/sc_apdu.h"

class sc_mac_builder {
 public:
  static sc_apdu_ptr MacInit(ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* iv,
                             ULONG iv_length, ULONG padding_type, ULONG feedback_bits);
  static sc_apdu_ptr MacUpdate(ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* data,
                               ULONG length);
  static sc_apdu_ptr MacFinal(ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* data,
                              ULONG length);
};
