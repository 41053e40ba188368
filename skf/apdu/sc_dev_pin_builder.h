// Builders of the device and PIN commands. Each returns a new command object, or null when its
// input does not fit the command's work buffer (or on no memory). PINs travel as cryptograms and
// MACs, except in the _MS variants, which carry the caller's bytes as given.
#pragma once

#include "skf/apdu/sc_apdu.h"

class sc_dev_pin_builder {
 public:
  static constexpr size_t CHALLENGE_SIZE = 16;  // 8 random bytes, 8 zero bytes
  static constexpr size_t MS_NEW_PIN_MAX = 16;
  static constexpr size_t PIN_TEXT_MAX = 64;    // UnblockPin and ReloadPin cut their text here

  static sc_apdu_ptr SetLabel(const char* label);
  static sc_apdu_ptr SetSerialNumber(const char* serial_number);
  static sc_apdu_ptr GetDevInfo();
  static sc_apdu_ptr GetShortDevInfo();
  static sc_apdu_ptr DevAuth(ULONG key_index, const BYTE* data, ULONG length);
  static sc_apdu_ptr ChangeDevAuthKeyEx(const BYTE* data, ULONG length);
  // Le stays 0; the command layer asks for 3 bytes.
  static sc_apdu_ptr GetPinInfo(ULONG pin_type, ULONG app_id);
  // challenge: 16 bytes.
  static sc_apdu_ptr VerifyPin(const BYTE* challenge, ULONG pin_type, ULONG app_id,
                               const char* pin);
  static sc_apdu_ptr ChangePin(const BYTE* challenge, ULONG pin_type, ULONG app_id,
                               const char* old_pin, const char* new_pin);
  static sc_apdu_ptr ChangePin_ms(ULONG pin_type, ULONG app_id, const BYTE* old_pin,
                                  ULONG old_length, const BYTE* new_pin, ULONG new_length);
  static sc_apdu_ptr VerifyPin_MS(ULONG pin_type, ULONG app_id, const BYTE* pin, ULONG length);
  static sc_apdu_ptr UnblockPin(const BYTE* challenge, ULONG app_id, const char* admin_pin,
                                const char* new_user_pin);
  static sc_apdu_ptr UnblockPin_MS(ULONG app_id, const BYTE* admin_pin, ULONG admin_length,
                                   const char* new_user_pin);
  static sc_apdu_ptr ReloadPin(const BYTE* challenge, ULONG app_id, const char* pin);
  static sc_apdu_ptr RemoteUnblockPin(ULONG app_id, const BYTE* data, ULONG length);
  static sc_apdu_ptr ClearSecureState(ULONG app_id);
  static sc_apdu_ptr LedControl(ULONG led_mode, ULONG led_value);
};
