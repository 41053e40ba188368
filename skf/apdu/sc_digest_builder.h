// Builders of the digest commands run on the token. Each returns a new command object, or null
// when its data does not fit the command's work buffer (or on no memory).
#pragma once

#include "skf/apdu/sc_apdu.h"

class sc_digest_builder {
 public:
  // With key bytes (length not 0): the key, the ID length (32-bit) and the ID; without: no data.
  static sc_apdu_ptr DigestInit(ULONG hash_id, const BYTE* key, ULONG key_length, const BYTE* id,
                                ULONG id_length, ULONG display_flag);
  static sc_apdu_ptr Digest(const BYTE* data, ULONG length);
  static sc_apdu_ptr DigestUpdate(const BYTE* data, ULONG length, ULONG display_flag);
  // Without data: case 0x12.
  static sc_apdu_ptr DigestFinal(const BYTE* data, ULONG length);
  static sc_apdu_ptr DigestFileUpdate(ULONG app_id, ULONG offset, ULONG length,
                                      const char* file_name);
};
