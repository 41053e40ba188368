// Command functions of the device and PIN family. Each takes the token's transport device, the
// builder's inputs, then its outputs, and answers a command result (0 to 3, status_word.h).
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace skf {

class device_base;

constexpr ULONG kDevInfoSize = 288;
constexpr ULONG kShortDevInfoSize = 68;

int32_t cmd_GetDevInfo(device_base* device, BYTE* out, ULONG capacity);
int32_t cmd_GetShortDevInfo(device_base* device, BYTE* out, ULONG capacity);
int32_t cmd_SetLabel(device_base* device, const char* label);
int32_t cmd_SetSerialNumber(device_base* device, const char* serial_number);
int32_t cmd_DevAuth(device_base* device, ULONG key_index, const BYTE* data, ULONG length);
int32_t cmd_ChangeDevAuthKeyEx(device_base* device, const BYTE* data, ULONG length);
// Asks for 3 bytes: maximum retries, remaining retries, default-PIN flag.
int32_t cmd_GetPinInfo(device_base* device, ULONG pin_type, ULONG app_id, ULONG* max_retries,
                       ULONG* remaining_retries, ULONG* default_pin);
// challenge: 16 bytes (8 random bytes from the token, 8 zero bytes).
int32_t cmd_VerifyPin(device_base* device, const BYTE* challenge, ULONG pin_type, ULONG app_id, const char* pin);
int32_t cmd_ChangePin(device_base* device, const BYTE* challenge, ULONG pin_type, ULONG app_id,
                      const char* old_pin, const char* new_pin);
int32_t cmd_UnblockPin(device_base* device, const BYTE* challenge, ULONG app_id, const char* admin_pin,
                       const char* new_user_pin);
int32_t cmd_ReloadPin(device_base* device, const BYTE* challenge, ULONG app_id, const char* pin);
int32_t cmd_RemoteUnblockPin(device_base* device, ULONG app_id, const BYTE* data, ULONG length);
int32_t cmd_ClearSecureState(device_base* device, ULONG app_id);
int32_t cmd_VerifyPin_MS(device_base* device, ULONG pin_type, ULONG app_id, const BYTE* pin, ULONG length);
int32_t cmd_UnblockPin_MS(device_base* device, ULONG app_id, const BYTE* admin_pin, ULONG admin_length,
                          const char* new_user_pin);
int32_t cmd_ChangePin_ms(device_base* device, ULONG pin_type, ULONG app_id, const BYTE* old_pin,
                         ULONG old_length, const BYTE* new_pin, ULONG new_length);
int32_t cmd_LedControl(device_base* device, ULONG led_mode, ULONG led_value);

}  // namespace skf
