// Builders of the management commands (format, capacity, hardware serial number, boot loader,
// OEM area, COS lock). Each returns a new command object, or null when its input does not fit.
#pragma once

#include "skf/apdu/sc_apdu.h"

class sc_vendor_builder {
 public:
  static constexpr size_t DEV_INFO_SIZE = 288;
  static constexpr size_t AUTH_KEY_FIELD_SIZE = 32;

  // dev_info: the 288-byte device-information record; key_field: 32 bytes.
  static sc_apdu_ptr Format(const BYTE* dev_info, const BYTE* key_field, ULONG first_retry,
                            ULONG second_retry, ULONG option);
  static sc_apdu_ptr GetFSMaxCap();
  static sc_apdu_ptr GetRawHWSN();
  // Sends the first 8 characters of the text, zero-padded.
  static sc_apdu_ptr BackToBootloader(const char* text);
  static sc_apdu_ptr ReadOemInfo(ULONG offset, ULONG count);
  static sc_apdu_ptr WriteOemInfo(ULONG offset, const BYTE* data, ULONG length);
  static sc_apdu_ptr LockCos(const BYTE* data, ULONG length);
};
